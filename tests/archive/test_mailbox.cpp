// Splitting an mbox: every message back byte for byte, wherever its
// separator falls against the reader's blocks, and ">From " unquoted.
#include "archive/mailbox.h"

#include "support/layout.h"

#include <gtest/gtest.h>

using namespace papyra;
using namespace papyra::testing;

namespace {

// Message i: a header, then a body of a size that moves the separators
// across the reader's 4 MiB blocks, some lines quoted as mboxrd writes them.
QByteArray message(int i, const char* eol) {
    QByteArray m = "Subject: m" + QByteArray::number(i) + eol + eol;
    const int lines = (i * 7919) % 9000;
    for (int k = 0; k < lines; ++k)
        m += (k % 500 == 7 ? QByteArray("From the body") : QByteArray("line ")) + eol;
    return m;
}

QByteArray quoted(const QByteArray& m) {
    QByteArray out = m;
    out.replace("\nFrom the body", "\n>From the body");
    return out;
}

}  // namespace

TEST(Mbox, EveryMessageComesBackWhateverTheBlocks) {
    TempLayout layout;
    std::vector<QByteArray> want;
    QByteArray box;
    for (int i = 0; i < 300; ++i) {
        const char* eol = i % 3 == 0 ? "\r\n" : "\n";
        want.push_back(message(i, eol));
        box += "From sender@example.com Thu Jan  1 00:00:00 2024" + QByteArray(eol) + quoted(want.back()) +
               eol;
    }
    // A ">>From " line keeps one ">"; a Content-Length that lies is ignored.
    want.emplace_back("Content-Length: 1\n\n>From kept\nend\n");
    box += "From x Thu Jan  1 00:00:00 2024\nContent-Length: 1\n\n>>From kept\nend\n";
    ASSERT_GT(box.size(), 8 << 20);  // more than two of the reader's blocks
    const QString path = layout.write(QStringLiteral("box.mbox"), box);

    EXPECT_EQ(MboxReader::count(path), qint64(want.size()));
    MboxReader reader(path);
    size_t n = 0;
    while (std::optional<QByteArray> m = reader.next()) {
        ASSERT_LT(n, want.size());
        EXPECT_EQ(*m, want[n]) << "message " << n;
        ++n;
    }
    EXPECT_EQ(n, want.size());
}

TEST(Mbox, AFileWithoutSeparatorsIsOneMessage) {
    TempLayout layout;
    const QString path = layout.write(QStringLiteral("one.eml"), "Subject: one\n\nbody\n");
    EXPECT_EQ(MboxReader::count(path), 1);
    MboxReader reader(path);
    EXPECT_EQ(reader.next(), QByteArray("Subject: one\n\nbody\n"));
    EXPECT_FALSE(reader.next());
}
