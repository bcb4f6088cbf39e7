#include "html/table.h"

#include <algorithm>
#include <string_view>

namespace papyra::html {
namespace {

// Browsers cap spans too; beyond this a span only adds empty columns.
constexpr int MAX_SPAN = 64;

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

template <typename F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        f(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// A pipe-table row never spans two lines: the cell's lines join with a blank,
// and "|" is escaped so it does not split the cell.
std::string flatten(std::string_view text) {
    std::string flat;
    for_each_line(text, [&](std::string_view line) {
        line = trim_blanks(line);
        if (line.empty()) return;
        if (!flat.empty()) flat += ' ';
        for (char c : line) {
            if (c == '|') flat += '\\';
            flat += c;
        }
    });
    return flat;
}

void paste_lines(MdWriter& out, std::string_view text) {
    out.block();
    for_each_line(text, [&](std::string_view line) { out.raw_line(line); });
}

}  // namespace

void TableBuilder::start_row() { rows_.emplace_back(); }

void TableBuilder::add_cell(std::string text, int colspan, int rowspan, bool holds_blocks) {
    if (rows_.empty()) start_row();
    layout_ |= holds_blocks;
    rows_.back().push_back(
        Cell{std::move(text), std::clamp(colspan, 1, MAX_SPAN), std::clamp(rowspan, 1, MAX_SPAN)});
}

bool TableBuilder::emit_pipes(MdWriter& out) const {
    // Place cells on a grid as a browser does: a rowspan covers the same
    // columns in the rows below, a colspan leaves empty columns after it.
    std::vector<std::vector<std::string>> grid;
    grid.reserve(rows_.size());
    std::vector<int> covered;  // rows still covered from above, per column
    std::size_t width = 0;
    for (const auto& row : rows_) {
        std::vector<std::string> line;
        std::size_t col = 0;
        auto pass_covered = [&] {
            while (col < covered.size() && covered[col] > 0) --covered[col++];
        };
        for (const Cell& cell : row) {
            pass_covered();
            const std::size_t span = static_cast<std::size_t>(cell.colspan);
            if (line.size() < col + span) line.resize(col + span);
            line[col] = flatten(cell.text);
            if (covered.size() < col + span) covered.resize(col + span, 0);
            for (std::size_t k = 0; k < span; ++k) covered[col + k] = cell.rowspan - 1;
            col += span;
        }
        for (; col < covered.size(); ++col)
            if (covered[col] > 0) --covered[col];
        width = std::max(width, line.size());
        grid.push_back(std::move(line));
    }

    // Spacer columns and rows (empty everywhere, or only images) go.
    std::vector<std::size_t> cols;
    for (std::size_t c = 0; c < width; ++c)
        if (std::any_of(grid.begin(), grid.end(),
                        [c](const auto& r) { return c < r.size() && !r[c].empty(); }))
            cols.push_back(c);
    std::vector<const std::vector<std::string>*> kept;
    std::size_t rows_with_pairs = 0;
    for (const auto& r : grid) {
        const auto filled = std::count_if(cols.begin(), cols.end(),
                                          [&r](std::size_t c) { return c < r.size() && !r[c].empty(); });
        if (filled > 0) kept.push_back(&r);
        if (filled > 1) ++rows_with_pairs;
    }
    // One column is a stack of blocks and one row a strip of them; a table
    // whose rows mostly hold a single text (a signature beside a logo) is
    // laid out, not tabulated.
    if (cols.size() < 2 || rows_with_pairs < 2 || rows_with_pairs * 2 < kept.size()) return false;

    // Empty lines around it: a line of text right after a pipe table would be
    // read as one more row, and two tables in a row as one.
    out.raw_line("");
    std::string line;
    for (std::size_t r = 0; r < kept.size(); ++r) {
        line.assign("|");
        for (std::size_t c : cols) {
            line += ' ';
            if (c < kept[r]->size()) line += (*kept[r])[c];
            line += " |";
        }
        out.raw_line(line);
        if (r == 0) {
            line.assign("|");
            for (std::size_t k = 0; k < cols.size(); ++k) line += " --- |";
            out.raw_line(line);
        }
    }
    out.raw_line("");
    return true;
}

void TableBuilder::emit(MdWriter& out) const {
    if (!caption_.empty()) paste_lines(out, caption_);
    if (!layout_ && emit_pipes(out)) return;
    for (const auto& row : rows_)
        for (const Cell& cell : row) paste_lines(out, cell.text);
    out.block();
}

}  // namespace papyra::html
