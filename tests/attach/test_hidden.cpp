// Text nobody sees in a file's usual program never reaches the document, and
// text a person does see always does: one small file per reader and per way
// of hiding (tests/fixtures/office/make_hidden.py writes them). In each file
// every hidden word holds "HIDDEN" and every seen phrase holds "VISIBLE";
// the table gives how many seen phrases each file holds, so a phrase lost
// by a rule too eager fails as surely as a hidden one that comes through.
#include "attach/attachment.h"
#include "base/files.h"
#include "mime/rtf.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace papyra;

namespace {

const QString kHidden = QStringLiteral(PAPYRA_FIXTURES "/office/hidden/");

struct Case {
    const char* file;
    int visible;           // "VISIBLE" phrases the document must show
    const char* also_not;  // another string that must not appear, or null
};

QString read_fixture(const QString& name) {
    const QByteArray data = read_bytes(kHidden + name);
    if (name.endsWith(QLatin1String(".rtf"))) return rtf_body(data).text;
    const std::optional<AttachmentText> t = read_attachment(
        {name, QStringLiteral("application/octet-stream"), QByteArray(), data});
    return t ? t->markdown : QString();
}

void check(const Case& c) {
    const QString name = QString::fromLatin1(c.file);
    ASSERT_TRUE(QFileInfo::exists(kHidden + name)) << c.file << ": run make_hidden.py";
    const QString text = read_fixture(name);
    EXPECT_FALSE(text.contains(QLatin1String("HIDDEN"))) << c.file << "\n" << text.toStdString();
    EXPECT_EQ(text.count(QLatin1String("VISIBLE")), c.visible) << c.file << "\n" << text.toStdString();
    if (c.also_not) {
        EXPECT_FALSE(text.contains(QLatin1String(c.also_not))) << c.file << "\n" << text.toStdString();
    }
}

}  // namespace

TEST(HiddenText, Word) {
    const Case cases[] = {
        {"docx_defaults_colour.docx", 1, nullptr},       {"docx_defaults_size.docx", 1, nullptr},
        {"docx_default_style_vanish.docx", 1, nullptr},  {"docx_deep_style_chain.docx", 1, nullptr},
        {"docx_style_cycle.docx", 1, nullptr},           {"docx_character_style_chain.docx", 1, nullptr},
        {"docx_explicit_off.docx", 2, "**VISIBLE bold"}, {"docx_tracked_formatting.docx", 1, nullptr},
        {"docx_theme_colours.docx", 2, nullptr},         {"docx_shading_patterns.docx", 3, nullptr},
        {"docx_character_width.docx", 1, nullptr},       {"docx_nearest_fill.docx", 4, nullptr},
        {"docx_auto_colour.docx", 2, nullptr},           {"docx_page_background.docx", 1, nullptr},
        {"docx_text_box_off_page.docx", 2, nullptr},     {"docx_zero_size_image.docx", 1, nullptr},
        {"docx_text_box_fill.docx", 2, nullptr},         {"docx_notes_and_comments.docx", 3, "[^2]"},
        {"docx_headers_footers.docx", 3, nullptr},       {"docx_alt_chunks.docx", 5, nullptr},
    };
    for (const Case& c : cases) check(c);
    // What is not read is named, not passed over in silence.
    EXPECT_TRUE(read_fixture(QStringLiteral("docx_alt_chunks.docx"))
                    .contains(QLatin1String("An embedded part of type application/rtf was not read")));
}

TEST(HiddenText, Excel) {
    const Case cases[] = {
        {"xlsx_hidden_rows.xlsx", 2, nullptr},
        {"xlsx_hidden_columns.xlsx", 3, nullptr},
        {"xlsx_empty_format_sections.xlsx", 2, "31337"},
        {"xlsx_format_colours.xlsx", 2, "31337"},
        {"xlsx_font_colours.xlsx", 6, nullptr},
        {"xlsx_default_style_font.xlsx", 1, "31337"},
        {"xlsx_rich_text_runs.xlsx", 2, nullptr},
        // The row cap counts the rows kept: a sheet used far down is shown.
        {"xlsx_rows_far_down.xlsx", 1, nullptr},
        // The largest row number and a row after it without one: no overflow.
        {"xlsx_last_row_number.xlsx", 2, nullptr},
        // A sheet with no cell a person sees has no section, not even its name.
        {"xlsx_empty_sheets.xlsx", 2, nullptr},
    };
    for (const Case& c : cases) check(c);
}

TEST(HiddenText, PowerPoint) {
    const Case cases[] = {
        {"pptx_hidden_shapes.pptx", 1, nullptr},
        // White text on a dark shape or cell stays; what matches its fill does not.
        {"pptx_colour_against_fill.pptx", 4, nullptr},
        {"pptx_slide_background.pptx", 2, nullptr},
        {"pptx_theme_background.pptx", 1, nullptr},
        {"pptx_unknown_fills.pptx", 4, nullptr},
        {"pptx_autofit_scale.pptx", 1, nullptr},
        {"pptx_alpha.pptx", 1, nullptr},
        {"pptx_off_slide.pptx", 2, nullptr},
        {"pptx_zero_size_picture.pptx", 1, nullptr},
        {"pptx_no_fill_text.pptx", 1, nullptr},
        {"pptx_inherited_styles.pptx", 2, nullptr},
        {"pptx_default_shape_style.pptx", 1, nullptr},
    };
    for (const Case& c : cases) check(c);
}

TEST(HiddenText, OpenDocument) {
    const Case cases[] = {
        {"odt_style_colours.odt", 3, nullptr},
        {"odt_default_style.odt", 1, nullptr},
        {"odt_font_sizes.odt", 2, nullptr},
        {"odt_default_size.odt", 1, nullptr},
        // Not displayed, a hidden paragraph (the text before its field too),
        // hidden text and sections hidden outright or by a condition that holds.
        {"odt_hidden_fields.odt", 4, nullptr},
        {"odt_backgrounds.odt", 3, nullptr},
        {"odt_page_background.odt", 1, nullptr},
        {"odt_frames_off_page.odt", 2, nullptr},
        {"ods_hidden_rows_columns.ods", 4, nullptr},
        {"ods_cell_styles.ods", 2, nullptr},
        {"odp_fills.odp", 4, nullptr},
        {"odp_master_background.odp", 1, nullptr},
    };
    for (const Case& c : cases) check(c);
}

TEST(HiddenText, Rtf) {
    const Case cases[] = {
        {"rtf_font_size.rtf", 2, nullptr},
        {"rtf_colours.rtf", 3, nullptr},
        // Hidden text ends at \plain and at the end of its group.
        {"rtf_hidden_ends.rtf", 4, nullptr},
        // \fromhtml past the header makes nothing HTML.
        {"rtf_late_fromhtml.rtf", 2, nullptr},
    };
    for (const Case& c : cases) check(c);
    EXPECT_FALSE(rtf_body(read_bytes(kHidden + QStringLiteral("rtf_late_fromhtml.rtf"))).html);
    // In the header, it does.
    const RtfBody html = rtf_body(
        "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag64 <p>}VISIBLE{\\*\\htmltag72 </p>}}");
    EXPECT_TRUE(html.html);
    EXPECT_EQ(html.text, QStringLiteral("<p>VISIBLE</p>"));
}
