#pragma once
// Comma- or tab-separated values to a Markdown table: the first row as the
// header, quoted cells with their doubled quotes and line breaks, "|" escaped,
// ragged rows padded. Rows, columns and cell lengths are capped.
#include "attach/budget.h"

#include <QString>

namespace papyra::attach {

constexpr int kCsvMaxRows = 2000;
constexpr int kCsvMaxColumns = 64;
constexpr int kCsvMaxCell = 500;

struct CsvTable {
    QString markdown;    // empty when the text holds no cell
    qsizetype rows = 0;  // data rows in the file, the header not counted
};

// `tabs` for TSV; for CSV a semicolon is the separator when the first line
// holds more semicolons than commas (spreadsheets of many countries).
// Each cell is a token taken from `budget` when one is given; past it the
// table stops and says so.
CsvTable read_csv(const QString& text, bool tabs, ReadBudget* budget = nullptr);

}  // namespace papyra::attach
