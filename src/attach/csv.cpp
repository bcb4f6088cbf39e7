/*
 * Reads delimited text into a Markdown table, character by character in one pass. read_csv holds
 * the quoting state and the current cell and row; its two local functions close a cell, which
 * cell_text makes fit for a table, and a row, which is stored or merely counted. The table is
 * written only after the reading, because its width is that of the widest stored row.
 */
#include "attach/csv.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace papyra::attach {
namespace {

// Only the first line is looked at, and a tie goes to the comma.
QChar separator_of(const QString& text, bool tabs) {
    if (tabs) return u'\t';
    qsizetype end = text.indexOf(u'\n');
    if (end < 0) end = text.size();
    const QStringView first = QStringView(text).left(end);
    return first.count(u';') > first.count(u',') ? QChar(u';') : QChar(u',');
}

// One cell as table text: one line, "|" and "\" escaped, capped.
QString cell_text(const QString& raw) {
    QString out;
    out.reserve(std::min<qsizetype>(raw.size(), kCsvMaxCell) + 8);
    qsizetype kept = 0;
    bool space = false;
    for (const QChar c : raw) {
        if (kept >= kCsvMaxCell) {
            out += u'…';
            break;
        }
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == u' ') {
            // A run of blanks and line breaks becomes one space, written only when another
            // character follows, so none is left at either end.
            space = !out.isEmpty();
            continue;
        }
        if (space) out += u' ', ++kept;
        space = false;
        if (c == u'|' || c == u'\\') out += u'\\';
        out += c;
        ++kept;
    }
    return out;
}

QString table_row(const QStringList& cells, qsizetype width) {
    QString line = QStringLiteral("|");
    for (qsizetype i = 0; i < width; ++i)
        line += u' ' + (i < cells.size() ? cells.at(i) : QString()) + QStringLiteral(" |");
    return line;
}

}  // namespace

CsvTable read_csv(const QString& text, bool tabs, ReadBudget* budget) {
    const QChar sep = separator_of(text, tabs);
    std::vector<QStringList> rows;
    QStringList row;
    QString cell;
    bool quoted = false, was_quoted = false, row_has_text = false;
    qsizetype data_rows = 0;
    bool spent = false;
    auto end_cell = [&] {
        if (budget && !budget->take_tokens(1)) spent = true;
        if (row.size() < kCsvMaxColumns) row << cell_text(cell);
        // A quoted empty cell counts as text; a blank line does not, and its row is dropped.
        if (!cell.isEmpty() || was_quoted) row_has_text = true;
        cell.clear();
        was_quoted = false;
    };
    auto end_row = [&] {
        end_cell();
        if (row_has_text) {
            // One row more than the cap, for the header.
            if (rows.size() <= size_t(kCsvMaxRows)) rows.push_back(row);
            ++data_rows;
        }
        row.clear();
        row_has_text = false;
    };
    for (qsizetype i = 0; i < text.size() && !spent; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    // The raw cell may grow one past the cap, which lets cell_text see that
                    // something was cut and add the "…".
                    if (cell.size() <= kCsvMaxCell) cell += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else if (cell.size() <= kCsvMaxCell) {
                cell += c;
            }
        } else if (c == u'"' && cell.trimmed().isEmpty()) {
            quoted = was_quoted = true;
            cell.clear();
        } else if (c == sep) {
            end_cell();
        } else if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
            end_row();
        } else if (cell.size() <= kCsvMaxCell) {
            cell += c;
        }
    }
    end_row();  // a last row without its line end, or one cut inside quotes
    CsvTable table;
    if (rows.empty()) return table;
    // The first row is the header and is not counted.
    table.rows = data_rows - 1;
    qsizetype width = 0;
    for (const QStringList& r : rows) width = std::max(width, r.size());
    QStringList lines{table_row(rows.front(), width)};
    QString rule = QStringLiteral("|");
    for (qsizetype i = 0; i < width; ++i) rule += QStringLiteral("---|");
    lines << rule;
    const size_t shown = std::min(rows.size(), size_t(kCsvMaxRows) + 1);
    for (size_t i = 1; i < shown; ++i) lines << table_row(rows[i], width);
    table.markdown = lines.join(u'\n');
    if (table.rows > kCsvMaxRows)
        table.markdown += QStringLiteral("\n\n*%1 more rows left out.*").arg(table.rows - kCsvMaxRows);
    if (spent)
        table.markdown += QStringLiteral(
            "\n\n*The rest of this file is past the reading limit of one message and was left out.*");
    return table;
}

}  // namespace papyra::attach
