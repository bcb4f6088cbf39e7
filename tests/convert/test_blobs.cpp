#include "convert/blobs.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace papyra;

namespace {

// `lines` lines of base64 of one width, the last shorter, from `seed`.
QString base64_run(int lines, int seed) {
    QByteArray bytes;
    for (int i = 0; i < lines * 57 - 20; ++i) bytes += char((i * 37 + seed) & 0xFF);
    const QByteArray encoded = bytes.toBase64();
    QStringList out;
    for (qsizetype i = 0; i < encoded.size(); i += 76) out << QString::fromLatin1(encoded.mid(i, 76));
    return out.join(u'\n');
}

}  // namespace

TEST(EncodedFiles, UuencodedFileBecomesAnAttachment) {
    // The second spelling is the first read through a Japanese charset.
    for (const char* backslash : {"\\", "\xc2\xa5"}) {
        QString body = QStringLiteral("See:\nbegin 644 notes.txt\n%1\n`\nend\nBye")
                           .arg(QString::fromUtf8("-:&5L;&") + QString::fromUtf8(backslash) +
                                "L('=O<FQD\"@``");
        std::vector<Attachment> files;
        take_encoded_files(body, files);
        ASSERT_EQ(files.size(), 1u) << backslash;
        EXPECT_EQ(files[0].filename, "notes.txt");
        EXPECT_EQ(files[0].data, QByteArray("hello, world\n"));
        EXPECT_EQ(body, "See:\n**Attachment:** `notes.txt`\nBye");
    }
}

TEST(EncodedFiles, Base64RunsBecomeNumberedAttachments) {
    const QString run = base64_run(25, 3);
    QString body = "a\n" + run + "\nb\n" + base64_run(21, 9);
    std::vector<Attachment> files{Attachment{QStringLiteral("x.pdf"), QByteArray("%PDF")}};
    take_encoded_files(body, files);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1].filename, "inline-1");
    EXPECT_EQ(files[1].data, QByteArray::fromBase64(run.toLatin1()));
    EXPECT_EQ(files[2].filename, "inline-2");
    EXPECT_EQ(body, "a\n**Attachment:** `inline-1`\nb\n**Attachment:** `inline-2`");
}

TEST(EncodedFiles, WhatStaysText) {
    const QString hex_line = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    QStringList hex;
    for (int i = 0; i < 30; ++i) hex << hex_line;
    const QString cases[] = {
        // Too few lines of base64.
        base64_run(19, 1),
        // Framed: a key or a certificate is read as it stands.
        "-----BEGIN CERTIFICATE-----\n" + base64_run(25, 2) + "\n-----END CERTIFICATE-----",
        // Commit ids are not base64, though their characters are.
        hex.join(u'\n'),
        // A uuencoded file without its end, or with a line that is no uuencode.
        QStringLiteral("begin 644 a.txt\n-:&5L;&\\L('=O<FQD\"@``\n`\nmore text"),
        QStringLiteral("begin 644 a.txt\nthis is just a sentence\nend"),
        QStringLiteral("begin 644 empty\nend"),
    };
    for (const QString& text : cases) {
        QString body = text;
        std::vector<Attachment> files;
        take_encoded_files(body, files);
        EXPECT_EQ(body, text);
        EXPECT_TRUE(files.empty()) << text.left(60).toStdString();
    }
}
