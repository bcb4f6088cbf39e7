// Office and ZIP reading: the time to read each sample file (the shared
// samples beside the project when present, else the test fixtures), and the
// time per megabyte of Word XML as the document grows, which stays flat when
// the reading is linear.
//   bench_office [rounds]
#include "attach/attachment.h"
#include "base/files.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <zlib.h>

using namespace papyra;

namespace {

using Clock = std::chrono::steady_clock;

double best_ms(const AttachedPart& part, int rounds, qsizetype* chars) {
    // The start value is higher than any real reading time, so the first round replaces it. With
    // no rounds it would be returned as it is and chars left unset, so callers pass at least 1.
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        const std::optional<AttachmentText> t = read_attachment(part);
        // The clock is read while t is still alive, so freeing the text is not counted. The
        // minimum is kept because other load on the machine can only add time.
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        *chars = t ? t->markdown.size() : 0;
    }
    return best;
}

// A .docx of one stored part: `paragraphs` paragraphs with a bold run each.
QByteArray docx_of(int paragraphs, qsizetype* xml_bytes) {
    QByteArray xml = "<w:document xmlns:w=\"w\"><w:body>";
    for (int i = 0; i < paragraphs; ++i)
        xml +=
            "<w:p><w:r><w:t>Paragraph " + QByteArray::number(i) +
            " of the growing document, </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>in bold</w:t></w:r></w:p>";
    xml += "</w:body></w:document>";
    *xml_bytes = xml.size();
    const QByteArray name = "word/document.xml";
    // Appends the lowest n bytes of v, least significant first, as ZIP fields are stored: le(z,
    // 20, 2) adds the bytes 14 00 in hex.
    auto le = [](QByteArray& out, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
    };
    const auto crc = std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(xml.constData()), uInt(xml.size())));
    QByteArray z("PK\x03\x04", 4);
    // Version needed, flags, method 0 (stored), time and date, then the checksum. Nothing is
    // compressed, so the two size fields that follow hold the same number.
    le(z, 20, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 4), le(z, crc, 4), le(z, std::uint32_t(xml.size()), 4);
    le(z, std::uint32_t(xml.size()), 4), le(z, std::uint32_t(name.size()), 2), le(z, 0, 2);
    z += name + xml;
    // The central directory starts where the part ends: 30 bytes of local header, 17 of name, then
    // the XML.
    const auto dir = std::uint32_t(z.size());
    z += QByteArray("PK\x01\x02", 4);
    le(z, 20, 2), le(z, 20, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 4), le(z, crc, 4),
        le(z, std::uint32_t(xml.size()), 4);
    le(z, std::uint32_t(xml.size()), 4), le(z, std::uint32_t(name.size()), 2), le(z, 0, 2), le(z, 0, 2),
        le(z, 0, 2);
    // The last field is the offset of the local header, 0 because the only entry opens the file.
    le(z, 0, 2), le(z, 0, 4), le(z, 0, 4);
    z += name;
    // Taken before the end record is appended, so it covers the directory alone: 46 fixed bytes
    // and the 17 of the name, 63 in all.
    const auto dir_size = std::uint32_t(z.size()) - dir;
    z += QByteArray("PK\x05\x06", 4);
    le(z, 0, 4), le(z, 1, 2), le(z, 1, 2), le(z, dir_size, 4), le(z, dir, 4), le(z, 0, 2);
    return z;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is no number gives 0 from atoi and so becomes one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QString dir = QStringLiteral(PAPYRA_CORPUS "/../attachments");
    QStringList names{QStringLiteral("test.docx"), QStringLiteral("test.xlsx"), QStringLiteral("test.pptx")};
    // The presence of test.docx alone decides between the two folders.
    if (!QFileInfo::exists(dir + QStringLiteral("/test.docx"))) {
        dir = QStringLiteral(PAPYRA_FIXTURES_DIR "/office");
        names = QDir(dir).entryList(
            {QStringLiteral("*.docx"), QStringLiteral("*.xlsx"), QStringLiteral("*.pptx"),
             QStringLiteral("*.odt"), QStringLiteral("*.ods"), QStringLiteral("*.odp"),
             QStringLiteral("*.zip")},
            QDir::Files, QDir::Name);
    }
    std::printf("best of %d reads, from %s\n", rounds, qPrintable(dir));
    for (const QString& name : names) {
        // The file is read into memory once, before the timing, so the disk has no part in the
        // figure.
        const QByteArray data = read_bytes(dir + u'/' + name);
        qsizetype chars = 0;
        const double ms = best_ms({name, QStringLiteral("application/octet-stream"), {}, data}, rounds,
                                  &chars);
        std::printf("  %-14s %8.1f KB  %7.2f ms  %7lld characters of Markdown\n", qPrintable(name),
                    double(data.size()) / 1024.0, ms, static_cast<long long>(chars));
    }
    std::printf("Word XML as it grows (time per MB should stay flat):\n");
    // From the first size to the last the paragraphs grow 40 times. Linear reading grows the
    // milliseconds alike and leaves ms/MB level, while quadratic reading would raise it about 40
    // times.
    for (const int paragraphs : {500, 5000, 20000}) {
        qsizetype xml = 0;
        const QByteArray docx = docx_of(paragraphs, &xml);
        qsizetype chars = 0;
        // The generated files get a quarter of the rounds, 5 for the default 20, and never fewer
        // than one.
        const double ms = best_ms(
            {QStringLiteral("g.docx"), QStringLiteral("application/octet-stream"), {}, docx},
            std::max(1, rounds / 4), &chars);
        std::printf("  %6d paragraphs  %7.1f KB of XML  %8.2f ms  %6.1f ms/MB\n", paragraphs,
                    double(xml) / 1024.0, ms, ms / (double(xml) / (1024.0 * 1024.0)));
    }
    return 0;
}
