// The path guard against a changing file system: every tool that reads a file
// opens it first and checks what it opened, so a name swapped for a link
// leading out or for a named pipe gives neither outside text nor a hang.
// Names that are not UTF-8 come with a form the tools take back.
#include "archive/search.h"
#include "convert/message.h"
#include "mcp/mcp_support.h"
#include "mcp/text_cap.h"
#include "support/layout.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace papyra;
using namespace papyra::testing;

namespace {

QByteArray bytes_of(const QString& path) { return QFile::encodeName(path); }

QList<QJsonObject> json_lines(const QString& text) {
    QList<QJsonObject> out;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        out << QJsonDocument::fromJson(line.toUtf8()).object();
    return out;
}

class Guard : public ::testing::Test {
protected:
    TempLayout layout;
    QString secret = layout.write("secret.md", "# Secret subject\n\n**Date:** secret date\n\nSECRET TEXT\n");
};

}  // namespace

// A name that is a regular file one moment and a link to a file outside the
// folders the next: what a tool gives is the inside text or a refusal, never
// the outside file, whichever state the name is in when it is opened.
TEST_F(Guard, ANameSwappedForALinkLeadingOutNeverGivesTheOutsideText) {
    const QString name = layout.write("inbox/outbox/doc.md", "# Inside\n\ninside text\n");
    const QByteArray target = bytes_of(name);
    const QByteArray regular = bytes_of(layout.write("inbox/outbox/.regular", "# Inside\n\ninside text\n"));
    const QByteArray staged = bytes_of(layout.path("inbox/outbox/.staged"));
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            // Each state comes in by one rename, so the name always exists.
            ::unlink(staged.constData());
            if (::symlink(bytes_of(secret).constData(), staged.constData()) == 0)
                (void)std::rename(staged.constData(), target.constData());
            ::unlink(staged.constData());
            if (::link(regular.constData(), staged.constData()) == 0)
                (void)std::rename(staged.constData(), target.constData());
        }
    });
    int read = 0, refused = 0;
    for (int i = 0; i < 1500; ++i) {
        const ToolReply doc = call("read_document", {{"path", name}});
        EXPECT_FALSE(doc.text.contains("SECRET")) << doc.text.toStdString();
        (doc.is_error ? refused : read) += 1;
        if (i % 10 == 0) {
            const QString recent = call("list_recent", {}).text;
            EXPECT_FALSE(recent.contains("ecret")) << recent.toStdString();
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(read + refused, 1500);
}

TEST_F(Guard, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
    const QString doc = layout.path("inbox/outbox/pipe.md");
    const QString eml = layout.path("inbox/pipe.eml");
    QDir().mkpath(layout.path("inbox/outbox"));
    ASSERT_EQ(::mkfifo(bytes_of(doc).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(bytes_of(eml).constData(), 0600), 0);
    // A link inside the folders leads to the pipe too.
    ASSERT_EQ(::symlink(bytes_of(doc).constData(), bytes_of(layout.path("inbox/outbox/link.md")).constData()),
              0);
    const struct {
        const char* tool;
        QString path;
    } cases[] = {{"read_document", doc},
                 {"convert_email", eml},
                 {"read_document", layout.path("inbox/outbox/link.md")}};
    for (const auto& c : cases) {
        const ToolReply r = call(c.tool, {{"path", c.path}});
        EXPECT_TRUE(r.is_error) << c.tool;
        EXPECT_TRUE(r.text.endsWith(": not a regular file (it is a named pipe)")) << r.text.toStdString();
    }
    EXPECT_EQ(call("list_recent", {}).text, "No documents in the outbox or the archive yet.");
}

// list_recent reads the index, which holds only documents that were read as
// files: a link is never indexed, so nothing behind one is listed.
TEST_F(Guard, ListRecentListsNothingBehindALink) {
    const QString archived = layout.write("inbox/archive/2024/03/a.md", "# Archived\n");
    QDir().mkpath(layout.path("inbox/outbox"));
    ASSERT_EQ(
        ::symlink(bytes_of(secret).constData(), bytes_of(layout.path("inbox/outbox/out.md")).constData()), 0);
    ASSERT_EQ(
        ::symlink(bytes_of(archived).constData(), bytes_of(layout.path("inbox/outbox/in.md")).constData()),
        0);
    QStringList skipped;
    EXPECT_EQ(reindex_archive(skipped), 1);
    EXPECT_EQ(skipped.size(), 2);
    const QString listed = call("list_recent", {}).text;
    EXPECT_FALSE(listed.contains("ecret")) << listed.toStdString();
    const QList<QJsonObject> rows = json_lines(listed);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value("subject").toString(), "Archived");
}

TEST_F(Guard, ANameThatIsNotUtf8IsListedWithItsBytesAndReadBackByThem) {
    QDir().mkpath(layout.path("inbox/outbox"));
    const QByteArray raw = bytes_of(layout.path("inbox/outbox/")) + "caf\xE9.md";
    {
        const QByteArray text = "# Latin-1 name\n\nbody\n";
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), text.size());
        ::close(fd);
    }
    reindex_archive();
    const QList<QJsonObject> rows = json_lines(call("list_recent", {}).text);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].value("path").toString().endsWith(QString::fromUtf8("caf\xEF\xBF\xBD.md")));
    const QString hex = rows[0].value("path_bytes").toString();
    EXPECT_EQ(QByteArray::fromHex(hex.toLatin1()), raw);
    const ToolReply back = call("read_document", {{"path_bytes", hex}});
    EXPECT_FALSE(back.is_error) << back.text.toStdString();
    EXPECT_EQ(back.text, "# Latin-1 name\n\nbody\n");
    // The readable form names no file; a UTF-8 name comes without path_bytes.
    EXPECT_TRUE(call("read_document", {{"path", rows[0].value("path").toString()}}).is_error);
    layout.write("inbox/outbox/plain.md", "# Plain\n");
    reindex_archive();
    for (const QJsonObject& row : json_lines(call("list_recent", {}).text))
        EXPECT_EQ(row.contains("path_bytes"), row.value("subject").toString() == "Latin-1 name");
    // Bytes that are not pairs of hex digits are the caller's mistake.
    const QJsonObject r = reply_to(request(
        3, "tools/call", {{"name", "read_document"}, {"arguments", QJsonObject{{"path_bytes", "e9x"}}}}));
    EXPECT_EQ(r.value("error").toObject().value("code").toInt(), -32602);
}

TEST_F(Guard, EveryRefusalSaysWhy) {
    layout.write("inbox/outbox/a.md", "# A\n");
    const QString big = layout.path("inbox/big.eml");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(64 * 1024 * 1024 + 1));  // sparse: costs no disk
    }
    struct Case {
        const char* tool;
        QString path;
        QString says;
    };
    const Case cases[] = {
        {"read_document", layout.path("inbox/outbox/a.md") + QChar(0) + "x",
         "a.md\\0x: refused: the path holds a NUL character, which no file name can hold"},
        {"convert_email", big,
         "big.eml: refused: the message is 67108865 bytes; convert_email reads messages "
         "of up to 64 MiB (67108864 bytes)"},
        {"read_document", layout.path("inbox/outbox"), "outbox: not a regular file (it is a folder)"},
        {"read_document", secret, "secret.md: refused: only files inside the inbox folder"},
    };
    for (const Case& c : cases) {
        const ToolReply r = call(c.tool, {{"path", c.path}});
        EXPECT_TRUE(r.is_error);
        EXPECT_TRUE(r.text.contains(c.says)) << r.text.toStdString();
    }
}

// A byte-order mark is neither shown nor counted: a short document is whole,
// a long one says how much of the text after the mark is shown.
TEST_F(Guard, AByteOrderMarkIsNotCountedAsShown) {
    const QByteArray bom = "\xEF\xBB\xBF";
    const QByteArray small = bom + "# Short\n\n" + QByteArray(18, 'x');
    ASSERT_EQ(small.size(), 30);
    EXPECT_EQ(call("read_document", {{"path", layout.write("inbox/outbox/small.md", small)}}).text,
              QString::fromUtf8(small.mid(3)));
    const QByteArray large = bom + QByteArray(MAX_TEXT_BYTES + 100, 'y');
    const ToolReply r = call("read_document", {{"path", layout.write("inbox/outbox/large.md", large)}});
    EXPECT_EQ(r.note, QStringLiteral("[Cut: the first %1 of %2 bytes are shown; offset %1 reads on.]")
                          .arg(MAX_TEXT_BYTES)
                          .arg(MAX_TEXT_BYTES + 100));
    EXPECT_EQ(r.text.toUtf8(), large.mid(3, MAX_TEXT_BYTES));
}
