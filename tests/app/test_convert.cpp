// `papyra convert`: the document the strip writes, on standard output, and
// nothing created anywhere.
#include "app/cli_fixture.h"
#include "convert/intake.h"
#include "convert/message.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <initializer_list>
#include <unistd.h>

using namespace papyra;
using namespace papyra::testing;

namespace {

// What `papyra convert` prints for these documents: each followed by a line
// feed, and between two an empty line, 60 "─" and an empty line.
QByteArray printed(std::initializer_list<QByteArray> documents) {
    const QByteArray between = "\n" + QString(60, QChar(0x2500)).toUtf8() + "\n\n";
    QByteArray out;
    for (const QByteArray& d : documents) {
        if (!out.isEmpty()) out += between;
        out += d + '\n';
    }
    return out;
}

class Convert : public Cli {
protected:
    QString mail(const QString& name) { return layout.write("mail/" + name, fixture("mail/" + name)); }
    // What the strip's intake writes into the outbox for the same message.
    QByteArray strip_document(const QString& eml) {
        const IntakeResult r = process_eml(eml);
        return layout.read(r.md_path);
    }
};

}  // namespace

TEST_F(Convert, EachDocumentIsWhatTheStripWritesAndNothingIsCreated) {
    const QString budget = mail("budget.eml");
    const QString launch = mail("launch_html.eml");
    const QStringList before = layout.files_under(".");

    const Outcome one = run({"convert", budget});
    const Outcome two = run({"convert", budget, launch});
    EXPECT_EQ(layout.files_under("."), before);  // no outbox, no attachment, no archive
    EXPECT_FALSE(QFileInfo::exists(INBOX));

    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.err, "");
    // The stored document ends without a line feed; the terminal's copy has one.
    const QByteArray budget_doc = strip_document(budget);
    EXPECT_FALSE(budget_doc.endsWith('\n'));
    EXPECT_EQ(one.out, budget_doc + '\n');
    EXPECT_TRUE(budget_doc.contains("**Attachments:** `numbers.csv`"));
    EXPECT_TRUE(
        budget_doc.startsWith("# Q3 budget \xE2\x80\x94 \xC3\x9C"
                              "berblick\n"));

    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(two.out, printed({budget_doc, strip_document(launch)}));
    const QList<QByteArray> lines = two.out.split('\n');
    const qsizetype rule = lines.indexOf(QString(60, QChar(0x2500)).toUtf8());
    ASSERT_GT(rule, 0);
    EXPECT_EQ(lines.at(rule - 1), "");
    EXPECT_EQ(lines.at(rule + 1), "");
}

TEST_F(Convert, DashReadsOneMessageFromStandardInput) {
    const QByteArray bytes = fixture("mail/launch_html.eml");
    const Outcome r = run({"convert", "-"}, &bytes);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, printed({parse_eml_bytes(bytes, "-").markdown.toUtf8()}));
    EXPECT_TRUE(r.out.contains("Caf\xC3\xA9 **launch** on [the site](<https://example.com/x>)."))
        << r.out.toStdString();
}

TEST_F(Convert, ABadFileIsReportedAndTheOthersAreStillConverted) {
    const QString budget = mail("budget.eml");
    const QString launch = mail("launch_html.eml");
    const QString missing = layout.path("mail/gone.eml");
    const QString folder = layout.path("mail");
    const Outcome r = run({"convert", missing, budget, folder, launch});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, printed({parse_eml(budget).markdown.toUtf8(), parse_eml(launch).markdown.toUtf8()}));
    const QList<QByteArray> errors = r.err.split('\n');
    ASSERT_EQ(errors.size(), 3) << r.err.toStdString();
    EXPECT_TRUE(errors[0].startsWith("Error: " + missing.toUtf8() + ": ")) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].startsWith("Error: " + folder.toUtf8() + ": ")) << errors[1].toStdString();
    EXPECT_EQ(errors[2], "");
}

// A path named on the command line is the user's choice: a link is followed
// (to a file anywhere), and /dev/stdin reads the pipe like "-".
TEST_F(Convert, LinksAndDevStdinNamedOnTheCommandLineAreRead) {
    const QString budget = mail("budget.eml");
    const QByteArray document = parse_eml(budget).markdown.toUtf8();
    const QString link = layout.path("link.eml");
    const QString link_to_folder = layout.path("folder-link.eml");
    const QString dangling = layout.path("dangling.eml");
    ASSERT_EQ(::symlink(QFile::encodeName(budget).constData(), QFile::encodeName(link).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(layout.path("mail")).constData(),
                        QFile::encodeName(link_to_folder).constData()),
              0);
    ASSERT_EQ(::symlink("nowhere.eml", QFile::encodeName(dangling).constData()), 0);
    const QByteArray bytes = fixture("mail/budget.eml");
    struct Case {
        QString path;
        const QByteArray* input;
        int status;
        QByteArray err;  // its start
    };
    const Case cases[] = {
        {link, nullptr, 0, ""},
        {"/dev/stdin", &bytes, 0, ""},
        {link_to_folder, nullptr, 1, "Error: " + link_to_folder.toUtf8() + ": is a folder, not a file"},
        {dangling, nullptr, 1, "Error: " + dangling.toUtf8() + ": cannot read: No such file"},
    };
    for (const Case& c : cases) {
        const Outcome r = run({"convert", c.path}, c.input);
        EXPECT_EQ(r.status, c.status) << c.path.toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(c.err)) << r.err.toStdString();
        EXPECT_EQ(r.out, c.status == 0 ? printed({document}) : QByteArray()) << c.path.toStdString();
    }
}

TEST_F(Convert, WithoutFilesPrintsItsUsage) {
    const Outcome r = run({"convert"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.startsWith("Usage: papyra convert ")) << r.out.toStdString();
    EXPECT_EQ(r.err, "");
}

// Output that cannot be written, and input that cannot be read, are failures
// with status 1, never a silent success.
TEST_F(Convert, AnUnwritableOutputOrUnreadableInputFails) {
    const QString budget = mail("budget.eml");
    struct Case {
        QStringList args;
        QString stdout_file, stdin_file;
        QByteArray error;
    };
    const QByteArray init =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"
        "\n";
    const QString init_file = layout.write("init.jsonl", init);
    const Case cases[] = {
        {{"convert", budget}, "/dev/full", "", "Error: cannot write to standard output\n"},
        {{"convert", "-"}, "", "/", "Error: -: cannot read: "},
        {{"mcp"}, "/dev/full", init_file, ""},
        {{"--help"}, "/dev/full", "", "Error: cannot write to standard output\n"},
    };
    for (const Case& c : cases) {
        QProcess p;
        p.setProcessEnvironment(environment());
        if (!c.stdout_file.isEmpty()) p.setStandardOutputFile(c.stdout_file);
        if (!c.stdin_file.isEmpty()) p.setStandardInputFile(c.stdin_file);
        p.start(binary, c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 1) << c.args.join(' ').toStdString();
        // An empty expectation means nothing at all on standard error.
        const QByteArray err = p.readAllStandardError();
        if (c.error.isEmpty()) {
            EXPECT_EQ(err, "") << c.args.join(' ').toStdString();
        } else {
            EXPECT_TRUE(err.startsWith(c.error))
                << c.args.join(' ').toStdString() << ": " << err.toStdString();
        }
    }
}

// An installed program finds its PDF reader beside itself; without it, the
// PDF's section says so and the rest of the message is converted as ever.
TEST_F(Convert, PdfIsReadByTheHelperBesideTheProgram) {
    const QString eml = layout.write("mail/contract.eml", fixture("documents/a13_pdf_text.eml"));
    const Outcome read = run({"convert", eml});
    EXPECT_EQ(read.status, 0) << read.err.toStdString();
    EXPECT_TRUE(read.out.contains("*Page 1*\n\nContract of sale\n")) << read.out.toStdString();

    ASSERT_TRUE(QFile::remove(layout.path("papyra-read")));
    const Outcome missing = run({"convert", eml});
    EXPECT_EQ(missing.status, 0) << missing.err.toStdString();
    EXPECT_TRUE(missing.out.contains("Please see the attached file."));
    EXPECT_TRUE(missing.out.contains(
        "*This attachment could not be read: the reader program papyra-read was not found.*"))
        << missing.out.toStdString();
}
