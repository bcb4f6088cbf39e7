#pragma once
// Outlook's RTF bodies: the compressed form they are stored in, and what a
// reader needs of the RTF: the HTML it encapsulates (an HTML mail converted by
// Outlook), or else its visible text.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace papyra {

// Decompressed RTF ("LZFu"; "MELA" is stored uncompressed). Nothing when the
// header is not one of these. The output is capped (kRtfMaxBytes), whatever
// size the header declares; a reference to a dictionary position not yet
// written reads the dictionary's initial zeros.
std::optional<QByteArray> decompress_rtf(const QByteArray& compressed);

constexpr qsizetype kRtfMaxBytes = 16 * 1024 * 1024;

struct RtfBody {
    QString text;
    bool html = false;  // text is the encapsulated HTML
    bool cut = false;   // the reading stopped where `take_tokens` refused more
};

// The RTF's encapsulated HTML when it carries one (\fromhtml in the header,
// where the format puts it, never further on), else its visible text. Left
// out of the text: destinations (\*\..., font and colour tables, pictures,
// field instructions), hidden runs (\v, until \v0, \plain or the end of
// the group), and what nobody can see on the page: a size (\fs, with the
// character scaling \charscalex) under 1.5 points, and a colour (\cf) too
// close to what lies under it (the run's highlight or shading, the
// paragraph's shading, else white paper); the automatic colour always shows.
// 8-bit characters are read in the document's code page (\ansicpg, else
// Windows-1252). Each control word, group and text byte is a unit of work
// asked of `take_tokens` (in batches) when one is given: a message's reading
// budget stops the reading where it is spent.
RtfBody rtf_body(const QByteArray& rtf, const std::function<bool(std::int64_t)>& take_tokens = {});

}  // namespace papyra
