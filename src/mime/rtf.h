#pragma once
// Outlook's RTF bodies: the compressed form they are stored in, and what a
// reader needs of the RTF: the HTML it encapsulates (an HTML mail converted by
// Outlook), or else its visible text.
#include <QByteArray>
#include <QString>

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
};

// The RTF's encapsulated HTML when it carries one (\fromhtml), else its
// visible text: hidden runs (\v) and destinations (\*\..., font and colour
// tables, pictures, field instructions) left out, 8-bit characters read in
// the document's code page (\ansicpg, else Windows-1252).
RtfBody rtf_body(const QByteArray& rtf);

}  // namespace papyra
