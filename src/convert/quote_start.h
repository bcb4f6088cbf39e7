#pragma once
// Where a quoted message starts in a body: the one place that knows the
// attributions, header blocks and markers that mail programs write above the
// message they quote, in the languages they write them in. The noise rules end
// a message's run there, the signature rule ends its window there, and a
// thread's rendering tells a message's own text from what it quotes by it.
#include <QStringView>

#include <optional>
#include <vector>

namespace papyra {

// The number of ">" markers that open a line (blanks between them allowed,
// up to three blanks before the first).
int quote_depth(QStringView line);

// The line without its ">" markers and the blank after the last one.
QStringView unquoted(QStringView line);

struct QuoteStart {
    enum class Kind {
        Attribution,  // "On 12 Dec 2026, at 18:02, Tom <tom@example.org> wrote:", on one line or two
        HeaderBlock,  // From, Sent or Date, To or Subject lines with the labels of one language
        Marker,       // "-----Original Message-----", "Begin forwarded message:" and their translations
        QuotedBlock,  // the first line of a block of ">"-quoted lines deeper than the line before
    };
    Kind kind = Kind::QuotedBlock;
    // Lines from the start on that are the quoted message's own header: the
    // attribution, the header fields with the lines that continue them, a
    // marker with the fields below it. They belong to that message and are
    // kept whole. None for a quoted block.
    int header_lines = 0;
};

// Whether a quoted message starts at lines[i]. A quoted line is read without
// its markers, together with the lines around it at the same depth.
std::optional<QuoteStart> quoted_message_start(const std::vector<QStringView>& lines, size_t i);

// Whether a line ends as an attribution does ("... wrote:", "... schrieb Tom:",
// "... <tom@example.org>:"), whatever else it holds: no signature line does.
bool ends_like_attribution(QStringView line);

// The text split at line feeds, as views into it.
std::vector<QStringView> split_lines(QStringView text);

}  // namespace papyra
