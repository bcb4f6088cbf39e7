#pragma once
// One HTML table on its way to Markdown. The walker renders every cell on its
// own first; only then is it known whether the table holds data (a pipe
// table) or only lays out a newsletter (the cells' lines one after another).
#include <string>
#include <vector>

#include "html/writer.h"

namespace papyra::html {

class TableBuilder {
public:
    void start_row();
    // `text` is the cell's own rendering, one line per "\n"-ended line.
    // A cell holding block structure or several paragraphs makes the whole
    // table a layout table.
    void add_cell(std::string text, int colspan, int rowspan, bool holds_blocks);
    void set_caption(std::string text) { caption_ = std::move(text); }
    // Writes the table into `out`: as a pipe table between empty lines when it
    // is data (no block content in any cell, and at least two rows, and at
    // least half of the rows with text, that hold text in two or more cells);
    // otherwise as the flow of its cells' lines, row by row.
    void emit(MdWriter& out) const;

private:
    struct Cell {
        std::string text;
        int colspan = 1;
        int rowspan = 1;
    };
    bool emit_pipes(MdWriter& out) const;
    std::vector<std::vector<Cell>> rows_;
    std::string caption_;
    bool layout_ = false;
};

}  // namespace papyra::html
