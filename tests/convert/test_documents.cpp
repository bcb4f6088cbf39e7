// Whole documents: every <name>.eml (or Outlook <name>.msg) under
// fixtures/documents converts to the <name>.md beside it, byte for byte. A
// mismatch prints a line diff.
#include "convert/message.h"
#include "base/files.h"

#include "cmark_oracle.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace papyra;

namespace {

// PAPYRA_FIXTURES has to be a string literal, since it is joined to "/documents" before the
// program runs.
const QString kDocuments = QStringLiteral(PAPYRA_FIXTURES "/documents");

// Gives names without folder or suffix, sorted by name. Only the last suffix is cut, so "a.b.eml"
// gives "a.b". An .eml and an .msg of one base name would give that name twice.
std::vector<std::string> document_names() {
    std::vector<std::string> names;
    const QStringList files = QDir(kDocuments)
                                  .entryList({QStringLiteral("*.eml"), QStringLiteral("*.msg")}, QDir::Files,
                                             QDir::Name);
    for (const QString& f : files) names.push_back(QFileInfo(f).completeBaseName().toStdString());
    return names;
}

// Lines of `want` and `got` in diff form: " " both, "-" expected only, "+" produced only.
std::string line_diff(const QString& want, const QString& got) {
    // The text after the last line break is an element too, even when empty: "a\n" splits into "a"
    // and "", so a lost final line break shows up as a bare "-" line.
    const QStringList a = want.split(u'\n'), b = got.split(u'\n');
    const qsizetype n = a.size(), m = b.size();
    // lcs[i][j] is the length of the longest common subsequence of a from line i on and b from
    // line j on. The extra row and column stay zero and stand for a side that is used up.
    std::vector<std::vector<int>> lcs(size_t(n + 1), std::vector<int>(size_t(m + 1), 0));
    // Filled from the end backwards, because each cell reads the cells at i + 1 and j + 1.
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            lcs[size_t(i)][size_t(j)] = a[i] == b[j] ? lcs[size_t(i + 1)][size_t(j + 1)] + 1
                                                     : std::max(lcs[size_t(i + 1)][size_t(j)],
                                                                lcs[size_t(i)][size_t(j + 1)]);
    std::string out;
    qsizetype i = 0, j = 0;
    auto line = [&](char mark, const QString& s) { out += mark + s.toStdString() + "\n"; };
    while (i < n || j < m) {
        // Equal lines are passed together. Otherwise the step that keeps the longer common rest is
        // taken, and a tie goes to the produced line: "x" against "y" prints "+y", then "-x".
        // Testing i == n first keeps the lookup from reading a row past the table.
        if (i < n && j < m && a[i] == b[j]) line(' ', a[i++]), ++j;
        else if (j < m && (i == n || lcs[size_t(i)][size_t(j + 1)] >= lcs[size_t(i + 1)][size_t(j)]))
            line('+', b[j++]);
        else line('-', a[i++]);
    }
    return out;
}

class Document : public ::testing::TestWithParam<std::string> {};

TEST_P(Document, ConvertsToTheDocumentBesideIt) {
    const QString base = kDocuments + u'/' + QString::fromStdString(GetParam());
    // A fixture without its .md fails here by name, before anything is converted.
    ASSERT_TRUE(QFileInfo::exists(base + QStringLiteral(".md")))
        << "no expected document beside " << GetParam();
    const QString want = QString::fromUtf8(read_bytes(base + QStringLiteral(".md")));
    const QString message = base + QStringLiteral(".eml");
    // When both an .eml and an .msg exist, the .eml is the one converted.
    const QString got =
        parse_eml(QFileInfo::exists(message) ? message : base + QStringLiteral(".msg")).markdown;
    // A plain comparison in EXPECT_TRUE keeps gtest from printing both whole documents. The diff,
    // whose table grows with the product of the two line counts, is built only on failure.
    EXPECT_TRUE(want == got) << GetParam() << ".md differs (-expected +produced):\n" << line_diff(want, got);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Document, ::testing::ValuesIn(document_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // gtest takes only letters, digits and underscores in a test name, so
                             // "a-b" becomes "a_b". It also refuses duplicates, so two fixtures
                             // must differ in more than punctuation.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Every document as a renderer shows it: nothing the mail spelled is live
// markup (no image, no script link, no raw tag outside code).
TEST(Document, RenderedByCmarkNothingIsLive) {
    if (!test::have_cmark()) GTEST_SKIP() << "cmark is not installed";
    for (const std::string& name : document_names()) {
        // Reads the expected documents and converts nothing. ConvertsToTheDocumentBesideIt is what
        // ties them to the converter's output.
        const QString md = QString::fromUtf8(
            read_bytes(kDocuments + u'/' + QString::fromStdString(name) + ".md"));
        const std::optional<QString> html = test::cmark_html(md);
        ASSERT_TRUE(html) << "cmark did not run";
        EXPECT_EQ(test::live_markup(*html), QStringList()) << name;
    }
}

// Guards the loops over document_names(): with a wrong or empty folder they would pass without
// having checked anything.
TEST(Document, FolderHoldsPairs) { EXPECT_GE(document_names().size(), 30u); }

// A file saved with CR LF line ends gives the same document as its LF twin.
TEST(Document, CrLfAndLfTwinsAgree) {
    const QStringList files = QDir(kDocuments).entryList({QStringLiteral("*.eml")}, QDir::Files);
    int checked = 0;
    for (const QString& f : files) {
        const QByteArray bytes = read_bytes(kDocuments + u'/' + f);
        // A file that already has CR LF would become CR CR LF, which is no twin of it. Files
        // holding a NUL byte are passed over as well.
        if (bytes.contains('\0') || bytes.contains('\r')) continue;
        QByteArray crlf = bytes;
        crlf.replace("\n", "\r\n");
        EXPECT_EQ(parse_eml_bytes(bytes, f).markdown, parse_eml_bytes(crlf, f).markdown) << qPrintable(f);
        ++checked;
    }
    // Counts the files compared, not those listed, so the skips above cannot quietly empty the
    // test.
    EXPECT_GT(checked, 20);
}

}  // namespace

namespace {

// Every file a fixture script encoded into a message stands beside it in
// <name>.files: each attachment saved under that name must be those bytes.
TEST(Document, SavedFilesAreTheFilesSent) {
    const QStringList folders = QDir(kDocuments).entryList({QStringLiteral("*.files")}, QDir::Dirs);
    ASSERT_FALSE(folders.isEmpty());
    for (const QString& folder : folders) {
        // Six is the length of ".files": "a.files" leads to the message "a".
        const QString base = kDocuments + u'/' + folder.chopped(6);
        const QString message = QFileInfo::exists(base + QStringLiteral(".eml"))
                                    ? base + QStringLiteral(".eml")
                                    : base + QStringLiteral(".msg");
        const ParsedMessage m = parse_eml(message);
        const QDir sent(kDocuments + u'/' + folder);
        for (const QString& name : sent.entryList(QDir::Files)) {
            const QByteArray want = read_bytes(sent.filePath(name));
            // Exactly one match is wanted: none means the file was lost or renamed, two that it
            // was saved twice under one name. Attachments that have no counterpart in the folder
            // are not looked at.
            int found = 0;
            for (const Attachment& a : m.attachments)
                if (a.filename == name) {
                    ++found;
                    EXPECT_TRUE(a.data == want)
                        << qPrintable(folder) << ": " << qPrintable(name) << " saved as " << a.data.size()
                        << " bytes, sent as " << want.size();
                }
            EXPECT_EQ(found, 1) << qPrintable(folder) << ": " << qPrintable(name);
        }
    }
}

}  // namespace
