#include "html/markdown.h"

#include <memory>
#include <string>
#include <string_view>

#include <gumbo.h>

#include "html/depth_cap.h"
#include "html/walker.h"
#include "base/text_classes.h"

namespace papyra {
namespace {

bool only_quote_marks(std::string_view line) {
    return line.find_first_not_of("> ") == std::string_view::npos;
}

// Lines lose their trailing blanks, runs of empty lines (also empty quoted
// lines) shrink to one, and empty lines at both ends go.
std::string tidy(std::string_view md) {
    std::string out;
    out.reserve(md.size());
    std::string_view last;
    int empty_run = 0;
    while (!md.empty()) {
        const std::size_t nl = md.find('\n');
        std::string_view line = md.substr(0, nl);
        md = nl == std::string_view::npos ? std::string_view() : md.substr(nl + 1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty()) {
            ++empty_run;
            continue;
        }
        if (empty_run == 0 && line == last && only_quote_marks(line)) continue;
        if (!out.empty()) out.append(empty_run > 0 ? "\n\n" : "\n");
        empty_run = 0;
        out.append(line);
        last = line;
    }
    return out;
}

}  // namespace

QString convert_html(const QString& html_content) {
    const QByteArray utf8 = html_content.toUtf8();
    std::string_view markup(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    std::string capped;
    if (html::cap_nesting(markup, capped)) markup = capped;

    GumboOptions options = kGumboDefaultOptions;
    // Every recorded parse error copies the whole open-element stack: on
    // deeply nested input that is quadratic memory. The errors are unused.
    options.max_errors = 0;
    auto destroy = [&options](GumboOutput* o) { gumbo_destroy_output(&options, o); };
    std::unique_ptr<GumboOutput, decltype(destroy)> parsed(
        gumbo_parse_with_options(&options, markup.data(), markup.size()), destroy);

    const std::string md = tidy(html::render_markdown(parsed->document));
    return text::trim(QString::fromUtf8(md.data(), static_cast<qsizetype>(md.size())));
}

}  // namespace papyra
