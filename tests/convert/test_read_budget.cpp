// The attachment sections of one message spend one reading budget: what the
// second file reads is added to what the first one spent, never read on a
// fresh allowance of its own.
#include "convert/attachments.h"

#include <QByteArray>

#include <gtest/gtest.h>
#include <zlib.h>

using namespace papyra;

namespace {

// A stored ZIP of one entry.
QByteArray stored_zip(const QByteArray& name, const QByteArray& data) {
    // Writes the low `bytes` bytes of v, lowest first, as ZIP wants its numbers: v = 20 in 2 bytes
    // gives 14 00 in hex.
    auto le = [](QByteArray& out, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
    };
    const auto crc = std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
    QByteArray z("PK\x03\x04", 4);
    // Method 0 means stored, so the compressed and plain sizes are both the data's size, and the
    // CRC is taken over the same bytes.
    le(z, 20, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 4), le(z, crc, 4);
    le(z, std::uint32_t(data.size()), 4), le(z, std::uint32_t(data.size()), 4);
    le(z, std::uint32_t(name.size()), 2), le(z, 0, 2);
    z += name + data;
    // The central directory's offset, taken before its first byte is appended; the end record
    // needs it.
    const auto central = std::uint32_t(z.size());
    z += QByteArray("PK\x01\x02", 4);
    le(z, 20, 2), le(z, 20, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 4), le(z, crc, 4);
    le(z, std::uint32_t(data.size()), 4), le(z, std::uint32_t(data.size()), 4);
    // The last field is the local header's offset: 0, as the one entry opens the archive.
    le(z, std::uint32_t(name.size()), 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 4),
        le(z, 0, 4);
    z += name;
    // Must be taken before the end record is appended, which does not count towards the
    // directory's size.
    const auto size = std::uint32_t(z.size()) - central;
    z += QByteArray("PK\x05\x06", 4);
    le(z, 0, 4), le(z, 1, 2), le(z, 1, 2), le(z, size, 4), le(z, central, 4), le(z, 0, 2);
    return z;
}

// The declared type is a generic one, so only the name and the content tell that this is a Word
// file.
AttachedPart word_file(const QString& name, int paragraphs) {
    QByteArray xml =
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    for (int i = 0; i < paragraphs; ++i)
        xml += "<w:p><w:r><w:t>paragraph " + QByteArray::number(i) + "</w:t></w:r></w:p>";
    xml += "</w:body></w:document>";
    return {name, QStringLiteral("application/octet-stream"), QByteArray(),
            stored_zip("word/document.xml", xml)};
}

}  // namespace

TEST(MessageReadBudget, EveryAttachmentSpendsFromTheOneAccount) {
    const AttachedPart first = word_file(QStringLiteral("a.docx"), 300),
                       second = word_file(QStringLiteral("b.docx"), 500);
    const QByteArray csv_text = QByteArray("x,y\n").repeated(100);
    const AttachedPart csv{QStringLiteral("c.csv"), QStringLiteral("text/csv"), QByteArray(), csv_text};
    // Each call makes a budget of its own, so the figures are what one file costs with nothing
    // spent before it.
    const auto alone = [](const AttachedPart& p) {
        AttachmentBudget b(true, 100000);
        EXPECT_FALSE(b.section(p, 0).isEmpty());
        return std::pair{b.spent().tokens, b.spent().inflated};
    };
    const auto [t1, i1] = alone(first);
    const auto [t2, i2] = alone(second);
    const auto [t3, i3] = alone(csv);
    // With zero costs the sums below would hold even if nothing were counted.
    ASSERT_GT(t1, 0);
    ASSERT_GT(t3, 0);
    AttachmentBudget message(true, 100000);
    EXPECT_FALSE(message.section(first, 0).isEmpty());
    EXPECT_FALSE(message.section(second, 0).isEmpty());
    EXPECT_FALSE(message.section(csv, 1).isEmpty());
    // Were each section to start afresh, this would be t3 alone, not the sum.
    EXPECT_EQ(message.spent().tokens, t1 + t2 + t3);
    EXPECT_EQ(message.spent().inflated, i1 + i2 + i3);
    // The CSV file's tokens come off the same XML allowance as those of the Word files.
    EXPECT_EQ(message.spent().tokens_left, attach::ReadBudget::kXmlTokens - (t1 + t2 + t3));
}
