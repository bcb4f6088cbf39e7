// Outlook's own formats read by bounded readers of ours: winmail.dat (TNEF),
// compressed RTF and the RTF inside it, and .msg compound files, each with a
// table of hostile inputs that must end quickly with what could be read.
#include "mime/cfb.h"
#include "mime/message.h"
#include "mime/outlook_msg.h"
#include "mime/rtf.h"
#include "mime/tnef.h"
#include "base/error.h"
#include "base/files.h"

#include <QRegularExpression>
#include <QtEndian>

#include <limits>

#include <gtest/gtest.h>

using namespace papyra;

namespace {

QByteArray fixture(const char* name) {
    return read_bytes(QStringLiteral(PAPYRA_FIXTURES "/outlook/") + QLatin1String(name));
}

QByteArray le32(std::uint32_t v) {
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// A compressed-RTF header over `body`, declaring `raw_size`.
QByteArray lzfu(const QByteArray& body, std::uint32_t raw_size) {
    return le32(std::uint32_t(body.size() + 12)) + le32(raw_size) + QByteArray("LZFu") + le32(0) + body;
}

}  // namespace

TEST(Tnef, FilesByLongNameAndBody) {
    const std::optional<TnefContent> t = read_tnef(fixture("two-files.tnef"));
    ASSERT_TRUE(t);
    ASSERT_EQ(t->files.size(), 2u);
    EXPECT_EQ(t->files[0].name, QStringLiteral("meeting notes.txt")) << "the long name before the short one";
    EXPECT_EQ(t->files[0].data, QByteArray("Agenda:\n1. Budget\n2. Hiring\n"));
    EXPECT_EQ(t->files[1].name, QStringLiteral("TABLE.CSV"));
    EXPECT_TRUE(t->body.isEmpty());

    const std::optional<TnefContent> html = read_tnef(fixture("html-body.tnef"));
    ASSERT_TRUE(html);
    EXPECT_TRUE(html->body_is_html);
    EXPECT_TRUE(html->body.contains(QStringLiteral("<b>green</b>")));
    EXPECT_EQ(html->message_id, QStringLiteral("<status-7@exchange.example.com>"));
    EXPECT_EQ(html->in_reply_to, QStringLiteral("<status-6@exchange.example.com>"));
    const std::optional<TnefContent> rtf = read_tnef(fixture("rtf-html-body.tnef"));
    ASSERT_TRUE(rtf);
    EXPECT_TRUE(rtf->body_is_html) << "RTF that encapsulates HTML gives the HTML";
    EXPECT_TRUE(rtf->body.contains(QStringLiteral("<p>Quarterly figures are <b>final</b>.")))
        << rtf->body.toStdString();
}

TEST(Tnef, HostileStreamsEndWithWhatWasRead) {
    const QByteArray good = fixture("two-files.tnef");
    QByteArray past_end = good;
    // The first attribute's length (after signature, key, level and id) made huge.
    past_end.replace(6 + 1 + 4, 4, le32(0x7FFFFFF0));
    QByteArray many_props = fixture("html-body.tnef");
    const qsizetype props = many_props.indexOf(QByteArray::fromHex("0103900600"));  // level 1, attMsgProps
    ASSERT_GT(props, 0);
    many_props.replace(props + 9, 4, le32(0xFFFFFFFF));  // a property count no list holds
    QByteArray many_files = good.left(6);
    for (int i = 0; i < kTnefMaxFiles + 50; ++i)
        many_files += QByteArray::fromHex("0202900600000000000000")       // an attachment start
                      + QByteArray::fromHex("020F80060001000000787800");  // and its one byte of data
    struct Case {
        const char* what;
        QByteArray bytes;
        bool readable;
        size_t files;
        int left_out;
    } cases[] = {
        {"empty", QByteArray(), false, 0, 0},
        {"signature only", good.left(4), false, 0, 0},
        // The first file's data is cut: nothing of it is saved as if whole.
        {"cut inside the first file", good.left(good.indexOf("Agenda") + 3), true, 0, 0},
        {"attribute length past the end", past_end, true, 0, 0},
        {"huge property count", many_props, true, 0, 0},
        {"files past the cap", many_files, true, size_t(kTnefMaxFiles), 50},
        {"no TNEF at all", QByteArray("PK\x03\x04 not a stream"), false, 0, 0},
    };
    for (const Case& c : cases) {
        const std::optional<TnefContent> t = read_tnef(c.bytes);
        EXPECT_EQ(bool(t), c.readable) << c.what;
        if (t) {
            EXPECT_EQ(t->files.size(), c.files) << c.what;
            EXPECT_EQ(t->files_left_out, c.left_out) << c.what;
        }
    }
}

namespace {

QByteArray tnef_attribute(char level, std::uint32_t id, const QByteArray& data) {
    return QByteArray(1, level) + le32(id) + le32(std::uint32_t(data.size())) + data + QByteArray(2, '\0');
}

// A winmail.dat of one file named "f.txt" whose attachment properties give
// its attach method and its bytes (PR_ATTACH_DATA_BIN) only.
QByteArray tnef_with_method(std::uint32_t method) {
    const QByteArray data("by value", 8);
    const QByteArray props = le32(2) + le32(0x37050003) + le32(method) + le32(0x37010102) + le32(1) +
                             le32(std::uint32_t(data.size())) + data;
    return le32(0x223E9F78) + QByteArray(2, '\1') + tnef_attribute(2, 0x00069002, QByteArray(14, '\0')) +
           tnef_attribute(2, 0x00018010, QByteArray("f.txt", 6)) + tnef_attribute(2, 0x00069005, props);
}

}  // namespace

// Only a file attached by value gives a file: one attached by reference
// names a file kept elsewhere, so what its properties carry is not that
// file, and an OLE object is no file either.
TEST(Tnef, OnlyAFileAttachedByValueIsSaved) {
    const struct {
        std::uint32_t method;
        bool saved;
    } cases[] = {{1, true}, {2, false}, {3, false}, {4, false}, {6, false}, {7, false}};
    for (const auto& c : cases) {
        const std::optional<TnefContent> t = read_tnef(tnef_with_method(c.method));
        ASSERT_TRUE(t) << c.method;
        ASSERT_EQ(t->files.size(), c.saved ? 1u : 0u) << "method " << c.method;
        if (c.saved) {
            EXPECT_EQ(t->files[0].name, QStringLiteral("f.txt"));
            EXPECT_EQ(t->files[0].data, QByteArray("by value"));
        }
    }
}

TEST(CompressedRtf, DecompressesAndStaysBounded) {
    const std::optional<QByteArray> text = decompress_rtf(fixture("text.lzfu"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->startsWith("{\\rtf1\\ansi\\ansicpg1252")) << "a reference into the initial dictionary";
    EXPECT_TRUE(text->endsWith("done.\\par}"));

    // Flags 0x01: one reference; offset 4000, never written, length 5.
    const QByteArray before_start = QByteArray::fromHex("01FA03");
    // A reference to the write position ends the stream at once.
    const QByteArray end_at_once = QByteArray::fromHex("010CF0");
    // Eight references of 17 bytes each to the start of the dictionary, repeated.
    QByteArray repeated;
    for (int i = 0; i < 2000; ++i)
        repeated += QByteArray::fromHex("FF") + QByteArray::fromHex("000F").repeated(8);
    struct Case {
        const char* what;
        QByteArray bytes;
        std::optional<QByteArray> want;
        qsizetype max_size;
    } cases[] = {
        {"back-reference before anything was written", lzfu(before_start, 5), QByteArray(5, '\0'), 5},
        {"end marker", lzfu(end_at_once, 100), QByteArray(), 0},
        {"huge declared size", lzfu(repeated, 0xFFFFFFFF), std::nullopt, 2000 * 8 * 17},
        {"declared size cuts the output", lzfu(repeated, 10), QByteArray("{\\rtf1\\ans"), 10},
        {"cut inside a reference", lzfu(QByteArray::fromHex("01FA"), 100), QByteArray(), 0},
        {"uncompressed", le32(20) + le32(4) + QByteArray("MELA") + le32(0) + "abcdef", QByteArray("abcd"), 4},
    };
    for (const Case& c : cases) {
        const std::optional<QByteArray> out = decompress_rtf(c.bytes);
        ASSERT_TRUE(out) << c.what;
        if (c.want) {
            EXPECT_EQ(*out, *c.want) << c.what;
        }
        EXPECT_LE(out->size(), c.max_size) << c.what;
    }
    EXPECT_FALSE(decompress_rtf(lzfu("x", 1).replace(8, 4, "ABCD"))) << "an unknown compression";
    EXPECT_FALSE(decompress_rtf("LZFu")) << "no header";
}

TEST(Rtf, VisibleTextOrEncapsulatedHtml) {
    struct Case {
        const char* rtf;
        const char* want;
        bool html;
    } cases[] = {
        {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\*\\generator Word;}Hello\\par world}", "Hello\nworld",
         false},
        {"{\\rtf1 shown{\\v  hidden} again\\v  gone\\v0  back}", "shown again back", false},
        {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", "При", false},
        {"{\\rtf1\\uc1 caf\\u233?\\u8212\\'97x}", "café—x", false},
        {"{\\rtf1 a{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link}}b}", "alinkb", false},
        {"{\\rtf1\\fromhtml1 {\\*\\htmltag1 <p>}\\htmlrtf skip\\htmlrtf0 text{\\*\\htmltag2 </p>}"
         "{\\*\\mhtmltag3 <img>}}",
         "<p>text</p>", true},
    };
    for (const Case& c : cases) {
        const RtfBody b = rtf_body(QByteArray(c.rtf));
        EXPECT_EQ(b.text, QString::fromUtf8(c.want)) << c.rtf;
        EXPECT_EQ(b.html, c.html) << c.rtf;
    }
    // Groups nested past the depth cap are read as skipped: what lies that
    // deep is never shown, the text around it is, and so is text nested as
    // deep as documents go.
    const RtfBody deep = rtf_body("{\\rtf1 start" + QByteArray(200000, '{') + " deep" +
                                  QByteArray(200000, '}') + " end}");
    EXPECT_EQ(deep.text, QStringLiteral("start end"));
    const RtfBody nested = rtf_body("{\\rtf1 start" + QByteArray(150, '{') + " kept" + QByteArray(150, '}') +
                                    " end}");
    EXPECT_EQ(nested.text, QStringLiteral("start kept end"));
}

// What a hostile RTF body may make: its decompression stops at
// kRtfMaxBytes however much it declares, and its text at some millions of
// characters however much it holds.
TEST(Rtf, OutputIsCappedWhateverTheInputDeclares) {
    // Groups of eight references of 17 bytes each, some eight times the
    // input's size once decompressed; each refers half the dictionary away
    // from the write position (a reference to it would end the stream).
    QByteArray refs;
    std::size_t write = 207;  // past the initial dictionary
    for (qsizetype made = 0; made <= kRtfMaxBytes; made += 8 * 17) {
        refs += '\xFF';
        for (int i = 0; i < 8; ++i, write = (write + 17) % 4096) {
            const unsigned ref = unsigned((write + 2048) % 4096) << 4 | 15;
            refs += char(ref >> 8);
            refs += char(ref & 0xFF);
        }
    }
    const std::optional<QByteArray> out = decompress_rtf(lzfu(refs, 0xFFFFFFFF));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), kRtfMaxBytes);

    const qsizetype chars = 9 * 1024 * 1024;
    const RtfBody long_text = rtf_body("{\\rtf1 " + QByteArray(chars, 'a') + "}");
    EXPECT_GT(long_text.text.size(), 1024 * 1024);
    EXPECT_LT(long_text.text.size(), chars) << "cut short of all the text";
}

TEST(OutlookMsg, ReadAsTheMessageItHolds) {
    const MessageContent m = read_message(fixture("kickoff.msg"), QStringLiteral("kickoff.msg"));
    EXPECT_EQ(m.fields.subject, QStringLiteral("Project kickoff"));
    EXPECT_EQ(m.fields.from, QStringLiteral("Dana Sender <dana@example.com>")) << "never the X.500 path";
    EXPECT_TRUE(m.fields.to.contains(QStringLiteral("Ann Example <ann@example.com>")))
        << m.fields.to.toStdString();
    EXPECT_TRUE(m.fields.to.contains(QStringLiteral("Exchange Only"))) << "a recipient by name alone";
    EXPECT_EQ(m.fields.cc, QStringLiteral("Bob <bob@example.com>"));
    EXPECT_EQ(m.fields.bcc, QStringLiteral("Eve Hidden <eve@example.com>"));
    EXPECT_EQ(m.fields.date, QStringLiteral("Tue, 05 Mar 2024 09:13:20 +0000"));
    EXPECT_TRUE(m.body.contains(QStringLiteral("the kickoff is on Monday")));
    EXPECT_EQ(m.fields.message_id, QStringLiteral("<kickoff-2@example.com>"));
    EXPECT_EQ(m.fields.in_reply_to, QStringLiteral("<kickoff-1@example.com>"));
    EXPECT_EQ(m.fields.references, QStringLiteral("<kickoff-0@example.com> <kickoff-1@example.com>"));
    ASSERT_EQ(m.sections.size(), 2u);
    EXPECT_EQ(m.sections[0].part.name, QStringLiteral("agenda.txt"));
    EXPECT_EQ(m.sections[1].message.fields.subject, QStringLiteral("Forwarded: venue"));
    EXPECT_TRUE(m.sections[1].message.body.contains(QStringLiteral("The café on the corner")))
        << "8-bit text read as Windows-1252 without a code page";
}

// A sender known only by an Exchange path is shown by name, and 8-bit strings
// are read in the code page the message names.
TEST(OutlookMsg, ExchangeSenderAndCodePage) {
    const MessageContent m = read_message(fixture("codepage.msg"), QStringLiteral("codepage.msg"));
    EXPECT_EQ(m.fields.from, QStringLiteral("Ivan Petrov"));
    EXPECT_EQ(m.fields.subject, QStringLiteral("Отчёт"));
    EXPECT_EQ(m.body.trimmed(), QStringLiteral("Привет, мир"));
}

TEST(OutlookMsg, HostileFilesAreBounded) {
    const QByteArray good = fixture("kickoff.msg");
    // The FAT entry of the directory's first sector (sector 1) pointing back at itself.
    QByteArray fat_cycle = good;
    fat_cycle.replace(512 + 4, 4, le32(1));
    // The root entry (the mini stream) declaring a size of 4 GiB.
    QByteArray huge_stream = good;
    const qsizetype dir = 512 + 512;
    huge_stream.replace(dir + 0x78, 4, le32(0xFFFFFFFF));
    // A DIFAT sector (the last one, 17) whose link to the next is itself.
    const qsizetype last_sector = 512 + 17 * 512;
    QByteArray difat_loop = good;
    difat_loop.replace(0x44, 4, le32(17));
    difat_loop.replace(0x48, 4, le32(1));
    difat_loop.replace(last_sector + 508, 4, le32(17));
    // The body stream (directory entry 39) moved to sector 17, whose FAT
    // entry points back at itself, declaring nearly 4 GiB.
    QByteArray stream_loop = good;
    const qsizetype body_entry = dir + 39 * 128;
    ASSERT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(stream_loop.constData() + body_entry), 20),
              QStringLiteral("__substg1.0_1000001F"));
    stream_loop.replace(body_entry + 0x74, 4, le32(17));
    stream_loop.replace(body_entry + 0x78, 4, le32(0xFFFFFFF0));
    stream_loop.replace(512 + 17 * 4, 4, le32(17));
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"truncated header", good.left(300)},
        {"truncated directory", good.left(1100)},
        {"truncated streams", good.left(good.size() - 900)},
        {"FAT cycle", fat_cycle},
        {"huge declared size", huge_stream},
        {"DIFAT loop", difat_loop},
        {"stream whose chain loops", stream_loop},
        {"embedded message nested 40 deep", fixture("nested.msg")},
        {"embedded message that is the message itself", fixture("loop.msg")},
    };
    for (const Case& c : cases) {
        MsgReading reading;
        const std::optional<QByteArray> mime = outlook_msg_to_mime(c.bytes, &reading);
        // A chain is followed no further than the file has sectors, so the
        // streams of a file that shares none give about the file's size,
        // far below the budget.
        EXPECT_LE(reading.bytes_read, 2 * c.bytes.size()) << c.what;
        if (!mime) continue;  // not readable is a fine answer
        EXPECT_LT(mime->size(), 4 * 1024 * 1024) << c.what;
        EXPECT_NO_THROW(read_message(*mime, QStringLiteral("x.msg"))) << c.what;
    }
    // The nesting bomb is read to the enclosure limit and no deeper.
    const MessageContent nested = read_message(fixture("nested.msg"), QStringLiteral("nested.msg"));
    int depth = 0;
    for (const MessageContent* m = &nested; !m->sections.empty(); m = &m->sections.front().message) ++depth;
    EXPECT_GE(depth, 7);
    EXPECT_LE(depth, 9);
    EXPECT_THROW(read_message(good.left(300), QStringLiteral("cut.msg")), Error);
}

namespace {

QByteArray names_fixture(const char* name) {
    return read_bytes(QStringLiteral(PAPYRA_FIXTURES "/names/") + QLatin1String(name));
}

}  // namespace

// Reading is counted in bytes taken from the compound file: a file whose
// streams all share one chain asks for far more than its size, and gets its
// budget, no more; a cap of nothing reads nothing.
TEST(OutlookMsg, TheReadingBudgetHoldsByBytesRead) {
    const QByteArray bomb = names_fixture("stream-bomb.msg");  // 200 streams of 64 KiB over one chain
    MsgReading reading;
    ASSERT_TRUE(outlook_msg_to_mime(bomb, &reading));
    EXPECT_EQ(reading.budget, 4 * bomb.size() + (1 << 20));
    EXPECT_LE(reading.bytes_read, reading.budget);
    EXPECT_GT(reading.bytes_read, reading.budget - 64 * 1024) << "read up to the budget, then stopped";
    EXPECT_TRUE(reading.notes.join(u'\n').contains(QStringLiteral("past its reading budget")))
        << reading.notes.join(u'\n').toStdString();

    MsgReading ordinary;
    ASSERT_TRUE(outlook_msg_to_mime(fixture("kickoff.msg"), &ordinary));
    EXPECT_GT(ordinary.bytes_read, 0);
    EXPECT_TRUE(ordinary.notes.isEmpty()) << ordinary.notes.join(u'\n').toStdString();

    const std::optional<CompoundFile> cf = CompoundFile::open(fixture("kickoff.msg"));
    ASSERT_TRUE(cf);
    const int props = cf->child(cf->root(), QStringLiteral("__properties_version1.0"));
    ASSERT_GE(props, 0);
    const qsizetype whole = cf->stream(props, 1 << 20).size();
    EXPECT_GT(whole, 8);
    EXPECT_EQ(cf->stream(props, 8).size(), 8);
    for (const qsizetype cap : {qsizetype(0), qsizetype(-16), std::numeric_limits<qsizetype>::min()})
        EXPECT_TRUE(cf->stream(props, cap).isEmpty()) << cap;
    EXPECT_EQ(cf->bytes_read(), whole + 8);
}

// Every part past the cap is counted, and the document says how many.
TEST(OutlookMsg, PartsPastTheCapAreCountedInTheDocument) {
    MsgReading reading;
    ASSERT_TRUE(outlook_msg_to_mime(names_fixture("parts-bomb.msg"), &reading));
    ASSERT_EQ(reading.notes.size(), 1) << reading.notes.join(u'\n').toStdString();
    static const QRegularExpression note(
        QStringLiteral("^([0-9,]+) attachments past the first 2,000 parts of the Outlook message$"));
    const QRegularExpressionMatch m = note.match(reading.notes.front());
    ASSERT_TRUE(m.hasMatch()) << reading.notes.front().toStdString();
    EXPECT_GT(m.captured(1).remove(u',').toInt(), 0);
    const MessageContent content = read_message(names_fixture("parts-bomb.msg"), QStringLiteral("bomb.msg"));
    EXPECT_EQ(content.left_out, reading.notes);
}

// winmail.dat files past the cap are counted, not dropped without a word.
TEST(Tnef, FilesPastTheCapAreCounted) {
    const std::optional<TnefContent> t = read_tnef(
        names_fixture("many-files.tnef"));  // 510 files of one byte
    ASSERT_TRUE(t);
    EXPECT_EQ(t->files.size(), size_t(kTnefMaxFiles));
    EXPECT_EQ(t->files.back().name, QStringLiteral("f499.txt"));
    EXPECT_EQ(t->files_left_out, 10);
}

// What a winmail.dat knows of the thread stands in for fields the message
// lost on its way; the message's own fields come first.
TEST(Tnef, ThreadIdentifiersFillInMissingFields) {
    const QByteArray eml = read_bytes(QStringLiteral(PAPYRA_FIXTURES "/documents/o02_tnef_html_body.eml"));
    const MessageContent m = read_message(eml, QStringLiteral("o02.eml"));
    EXPECT_EQ(m.fields.message_id, QStringLiteral("<status-7@exchange.example.com>"));
    EXPECT_EQ(m.fields.in_reply_to, QStringLiteral("<status-6@exchange.example.com>"));
    const MessageContent own = read_message(
        "Message-ID: <own@example.com>\r\nReferences: <root@example.com>\r\n" + eml,
        QStringLiteral("o02.eml"));
    EXPECT_EQ(own.fields.message_id, QStringLiteral("<own@example.com>"));
    EXPECT_EQ(own.fields.references, QStringLiteral("<root@example.com>"));
    EXPECT_TRUE(own.fields.in_reply_to.isEmpty()) << "the message's own thread fields are kept together";
}
