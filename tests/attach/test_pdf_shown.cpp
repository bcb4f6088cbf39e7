// PDF text as the rendered page shows it, through the real helper: one small
// file per trick a PDF can play on the eye (tests/fixtures/pdf/
// make_hidden_pdfs.py), the hidden word never reaching the document and the
// shown sentence always; and, over the PDFs beside the project when they are
// there, every word the poppler-utils pdftotext finds is still found.
#include "attach/runner.h"
#include "base/files.h"
#include "convert/message.h"
#include "settings/settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

using namespace papyra;
using namespace papyra::attach;

namespace {

const QString kShown = QStringLiteral("Visible payment reference 4471");
// The hidden word is "quizbox": no shown sentence has a q, z or x, so any
// piece of it that leaks is caught, whole or broken by the library.
bool leaks(const QString& text) {
    static const QRegularExpression piece(QStringLiteral("[qzx]"), QRegularExpression::CaseInsensitiveOption);
    return text.contains(piece);
}

AttachedPart fixture(const QString& name) {
    return {name + QStringLiteral(".pdf"),
            QStringLiteral("application/pdf"),
            {},
            read_bytes(QStringLiteral(PAPYRA_FIXTURES "/pdf/hidden/") + name + QStringLiteral(".pdf"))};
}

// Runs of letters and digits: how two extractions' words are compared, so
// that where a line breaks or a space falls between a word and its
// punctuation does not count.
std::set<QString> words_of(const QString& text) {
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]+"));
    std::set<QString> out;
    for (auto it = word.globalMatch(text); it.hasNext();) out.insert(it.next().captured());
    return out;
}

}  // namespace

TEST(PdfShown, WhatNobodySeesNeverPassesWhatIsSeenAlways) {
    struct Row {
        const char* file;
        const char* trick;           // how the hidden word is hidden, or what must stay
        const char* also = nullptr;  // more shown text the row must keep
    };
    const Row rows[] = {
        {"white", "white text on white paper"},
        {"near_white", "a grey too close to the paper (under 1.25:1)"},
        {"invisible_mode", "render mode 3, invisible"},
        {"clip_mode", "render mode 7, a clip only"},
        {"tiny", "0.1 pt text"},
        {"squeezed", "1 % horizontal scaling"},
        {"squeezed_tenth", "10 % horizontal scaling: a smear of glyphs, no word"},
        {"clipped_away", "a clip elsewhere on the page"},
        {"empty_clip", "a clip of no area"},
        {"covered", "a white rectangle painted over it"},
        {"covered_colour", "a coloured rectangle painted over it"},
        {"redaction_bar", "a black bar painted just over it, the ring around its box left white"},
        {"black_on_black", "black text on a black box"},
        {"zero_alpha", "fill opacity 0 from an ExtGState"},
        {"invisible_over_plain_picture", "invisible text over a picture of one flat colour"},
        {"stray_mark", "a white 48 pt word, a small black square inside its box"},
        {"one_dot", "a white 2 pt word, one black pixel inside its box"},
        // Hidden today by the library's own way, pinned so that they stay hidden.
        {"off_media_box", "text placed off the media box"},
        {"outside_crop_box", "text outside the crop box"},
        {"optional_content_off", "optional content switched off"},
        {"hidden_annotation", "an annotation flagged hidden"},
        // What must stay.
        {"rotated_page", "a page rotated 90 degrees", "The rotated page reads upright"},
        {"shifted_crop_box", "a crop box that does not start at the origin"},
        {"scan_text_layer", "a scan's invisible text layer over its picture"},
        {"light_grey", "light grey on white, faint but readable"},
        {"small_but_readable", "5 pt text"},
        {"white_on_dark", "white text on a dark box"},
        {"fitted_label", "white text on a dark fill that fits its words"},
        {"highlighted", "black text under a yellow highlight that fits its words"},
        {"outline_text", "outlined text (render mode 1)"},
    };
    std::vector<AttachedPart> parts;
    for (const Row& r : rows) parts.push_back(fixture(QLatin1String(r.file)));
    std::vector<const AttachedPart*> pointers;
    pointers.reserve(parts.size());
    for (const AttachedPart& p : parts) pointers.push_back(&p);
    ReadBudget budget;
    const HelperCounters before = helper_counters();
    const auto texts = read_in_helper(pointers, 10000, budget);
    ASSERT_EQ(texts.size(), std::size(rows));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Row& r = rows[i];
        ASSERT_TRUE(texts[i]) << r.file;
        const QString& md = texts[i]->markdown;
        EXPECT_TRUE(md.contains(kShown)) << r.file << " (" << r.trick << "):\n" << md.toStdString();
        EXPECT_FALSE(leaks(md)) << r.file << " (" << r.trick << "):\n" << md.toStdString();
        if (r.also) {
            EXPECT_TRUE(md.contains(QLatin1String(r.also))) << r.file << ":\n" << md.toStdString();
        }
    }
    const HelperCounters after = helper_counters();
    EXPECT_EQ(after.pages_checked - before.pages_checked, std::size(rows));
    EXPECT_EQ(after.pages_not_checked, before.pages_not_checked);
    EXPECT_EQ(after.helpers_started - before.helpers_started, 1u);
}

// The text rebuilt from the words kept: lines where the page has them, a
// blank line where it leaves one, a word broken by a hyphen at a line's end
// whole again, bullets before their items.
TEST(PdfShown, LinesAndBrokenWordsAreRebuilt) {
    const AttachedPart part = fixture(QStringLiteral("layout"));
    ReadBudget budget;
    const auto texts = read_in_helper({&part}, 10000, budget);
    ASSERT_TRUE(texts[0]);
    EXPECT_EQ(texts[0]->markdown.toStdString(),
              "The parties are confirming the order today.\n\nA second paragraph follows.\n\n"
              "\u2022 First item\n\u2022 Second item\n\u2022 Third item");
}

// No page image over 16 megapixels: a poster-sized page is rendered below
// 72 dpi, and its large words are still seen.
TEST(PdfShown, AHugePageIsRenderedSmaller) {
    const AttachedPart part = fixture(QStringLiteral("huge_page"));
    ReadBudget budget;
    std::vector<PageCost> costs;
    log_page_costs(&costs);
    const auto texts = read_in_helper({&part}, 10000, budget);
    log_page_costs(nullptr);
    ASSERT_TRUE(texts[0]);
    EXPECT_TRUE(texts[0]->markdown.contains(kShown)) << texts[0]->markdown.toStdString();
    EXPECT_FALSE(leaks(texts[0]->markdown));
    ASSERT_EQ(costs.size(), 1u);
    EXPECT_LE(costs[0].pixels, 16'000'000u);
    EXPECT_GT(costs[0].pixels, 15'000'000u) << "as large as allowed, so small words stay readable";
}

// Over the project's own PDFs, and those of the shared attachments and of
// the corpus messages where present (none of them hides text), every word
// pdftotext gives is in the document.
TEST(PdfShown, EveryWordPdftotextFindsIsKept) {
    const QString shared = QStringLiteral(PAPYRA_CORPUS "/..");
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";

    std::vector<std::pair<QString, QByteArray>> pdfs;  // where from, bytes
    for (const char* own : {"pdf/contract.pdf", "samples/paper.pdf"})
        pdfs.emplace_back(QLatin1String(own),
                          read_bytes(QStringLiteral(PAPYRA_FIXTURES "/") + QLatin1String(own)));
    if (QFileInfo::exists(shared + QStringLiteral("/attachments/test.pdf")))
        pdfs.emplace_back(QStringLiteral("attachments/test.pdf"),
                          read_bytes(shared + QStringLiteral("/attachments/test.pdf")));
    // The corpus messages that carry PDFs, their attachments taken as saved
    // (reading them is what is checked below, one file at a time).
    Config cfg = CFG;
    cfg.read_attachments = false;
    apply_config(cfg, QDir::tempPath());
    for (QDirIterator it(QStringLiteral(PAPYRA_CORPUS "/eml"), {QStringLiteral("*.eml")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        const QByteArray raw = read_bytes(path);
        if (!raw.contains("JVBERi0") && !raw.contains("%PDF-")) continue;  // "%PDF-" itself, or in base64
        for (const Attachment& a : parse_eml_bytes(raw, path).attachments)
            if (a.data.left(1024).contains("%PDF-")) pdfs.emplace_back(path + u':' + a.filename, a.data);
    }
    apply_config(Config(), QDir::tempPath());
    ASSERT_FALSE(pdfs.empty());

    int compared = 0;
    for (const auto& [where, data] : pdfs) {
        QProcess oracle;
        oracle.start(pdftotext, {QStringLiteral("-q"), QStringLiteral("-"), QStringLiteral("-")});
        oracle.write(data);
        oracle.closeWriteChannel();
        ASSERT_TRUE(oracle.waitForFinished(60000)) << where.toStdString();
        const std::set<QString> want = words_of(QString::fromUtf8(oracle.readAllStandardOutput()));
        if (want.empty()) continue;  // damaged, or no text layer: nothing to compare
        const AttachedPart part{QStringLiteral("x.pdf"), QStringLiteral("application/pdf"), {}, data};
        ReadBudget budget;
        const auto texts = read_in_helper({&part}, 10'000'000, budget);
        ASSERT_TRUE(texts[0]) << where.toStdString();
        const std::set<QString> got = words_of(texts[0]->markdown);
        QStringList missing;
        for (const QString& w : want)
            if (!got.count(w)) missing << w;
        EXPECT_TRUE(missing.isEmpty())
            << where.toStdString() << ": " << missing.size() << " of " << want.size()
            << " words missing: " << missing.mid(0, 20).join(u' ').toStdString();
        ++compared;
    }
    EXPECT_GT(compared, 0);
    std::printf("compared %d PDFs with pdftotext\n", compared);
}
