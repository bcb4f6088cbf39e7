#include "html/markdown.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <string_view>

#include <gumbo.h>

#include "html/chars.h"
#include "html/depth_cap.h"
#include "html/pieces.h"
#include "html/walker.h"
#include "base/text_classes.h"

namespace papyra {
namespace {

bool only_quote_marks(std::string_view line) {
    return line.find_first_not_of("> ") == std::string_view::npos;
}

// Lines lose their trailing blanks, runs of empty lines (also empty quoted
// lines) shrink to one, and empty lines at both ends go. In place: what is
// kept of a line never needs more room than the line and the line feeds
// before it had, so writing never overtakes reading.
void tidy(std::string& md) {
    const std::size_t n = md.size();
    std::size_t read = 0, write = 0;
    std::size_t last_at = 0, last_size = 0;
    int empty_run = 0;
    while (read < n) {
        std::size_t nl = md.find('\n', read);
        if (nl == std::string::npos) nl = n;
        const std::size_t from = read;
        std::size_t to = nl;
        read = nl == n ? n : nl + 1;
        while (to > from && (md[to - 1] == ' ' || md[to - 1] == '\t')) --to;
        if (to == from) {
            ++empty_run;
            continue;
        }
        const std::string_view line(md.data() + from, to - from);
        if (empty_run == 0 && write > 0 && line == std::string_view(md.data() + last_at, last_size) &&
            only_quote_marks(line))
            continue;
        if (write > 0) {
            md[write++] = '\n';
            if (empty_run > 0) md[write++] = '\n';
        }
        empty_run = 0;
        std::char_traits<char>::move(md.data() + write, line.data(), line.size());
        last_at = write;
        last_size = line.size();
        write += line.size();
    }
    md.resize(write);
}

void add_piece(html::PieceRenderer& out, std::string_view markup, bool last) {
    GumboOptions options = kGumboDefaultOptions;
    // Every recorded parse error copies the whole open-element stack: on
    // deeply nested input that is quadratic memory. The errors are unused.
    options.max_errors = 0;
    auto destroy = [&options](GumboOutput* o) { gumbo_destroy_output(&options, o); };
    std::unique_ptr<GumboOutput, decltype(destroy)> parsed(
        gumbo_parse_with_options(&options, markup.data(), markup.size()), destroy);
    out.add(parsed->document, last);
}

// The doctype decides the parser's quirks mode, so every piece starts with
// the one the markup opens with. Gives false when there is a doctype the
// pieces cannot repeat (one after anything but white space).
bool leading_doctype(std::string_view markup, std::string_view& doctype) {
    doctype = {};
    for (std::size_t at = 0; (at = markup.find("<!", at)) != std::string_view::npos; at += 2) {
        if (!html::starts_with_nocase(markup.substr(at + 2), "doctype")) continue;
        if (!html::trim_html_space(markup.substr(0, at)).empty() || !doctype.empty()) return false;
        const std::size_t end = markup.find('>', at);
        doctype = markup.substr(0, end == std::string_view::npos ? markup.size() : end + 1);
    }
    return true;
}

std::string markdown(std::string_view markup, std::size_t piece_size, std::size_t& unread_style_rules) {
    html::PieceRenderer out;
    std::string_view doctype;
    const std::vector<std::size_t> cuts = markup.size() > piece_size && leading_doctype(markup, doctype)
                                              ? html::block_boundaries(markup, piece_size)
                                              : std::vector<std::size_t>();
    std::size_t from = 0;
    std::string piece;
    for (std::size_t cut : cuts) {
        if (from == 0) {
            add_piece(out, markup.substr(0, cut), false);
        } else {
            piece.assign(doctype).append(markup.substr(from, cut - from));
            add_piece(out, piece, false);
        }
        from = cut;
    }
    if (from == 0) {
        add_piece(out, markup, true);
    } else {
        piece.assign(doctype).append(markup.substr(from));
        add_piece(out, piece, true);
    }
    unread_style_rules = out.unread_style_rules();
    return out.finish();
}

}  // namespace

QString html::convert_html_in_pieces(const QString& html_content, std::size_t piece_size,
                                     int* unread_style_rules) {
    std::string md;
    std::size_t unread = 0;
    {  // the markup goes before the Markdown is copied again
        const QByteArray utf8 = html_content.toUtf8();
        std::string_view markup(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        std::string capped;
        if (html::cap_nesting(markup, capped)) markup = capped;
        md = markdown(markup, piece_size, unread);
    }
    if (unread_style_rules) *unread_style_rules = static_cast<int>(std::min<std::size_t>(unread, INT_MAX));
    tidy(md);
    return text::trim(QString::fromUtf8(md.data(), static_cast<qsizetype>(md.size())));
}

QString convert_html(const QString& html_content) {
    return html::convert_html_in_pieces(html_content, html::PIECE_SIZE);
}

QString convert_html(const QString& html_content, int& unread_style_rules) {
    return html::convert_html_in_pieces(html_content, html::PIECE_SIZE, &unread_style_rules);
}

}  // namespace papyra
