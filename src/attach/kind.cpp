/*
 * Settles which kind of attachment a file is from its declared type, its name and its bytes. In
 * kind_of the type is looked up first, the name is asked where the type gives no kind or only
 * plain text, and the bytes then confirm or overturn the result. kind_of_name answers from the
 * name alone, through the same extension table. Both tables are matched exactly and in lower case:
 * extension_of lowers the extension, while the type is taken as the caller spells it. The tables
 * are constant once built, and nothing else is kept between calls.
 */
#include "attach/kind.h"

#include "attach/package.h"
#include "attach/pdf.h"
#include "mime/cfb.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <cstring>

namespace papyra::attach {
namespace {

// Types that say nothing of the kind: the name decides.
bool generic_type(const QString& t) {
    // A match here keeps a type without a kind of its own from being turned away in kind_of before
    // the name is looked at: application/octet-stream named "a.csv" becomes Csv.
    return t == QLatin1String("application/octet-stream") || t == QLatin1String("text/plain") ||
           t == QLatin1String("application/x-download") || t == QLatin1String("application/download") ||
           t == QLatin1String("application/force-download") || t == QLatin1String("application/unknown") ||
           t == QLatin1String("binary/octet-stream");
}

// Kind::None means only that the type names no kind; kind_of may still find one by the name or
// fall back to text.
Kind kind_of_type(const QString& t) {
    // Built on the first call and only read afterwards. The keys are bare lower-case types, so one
    // with capitals or parameters after it is not found here.
    static const QHash<QString, Kind> types{
        {QStringLiteral("text/plain"), Kind::Text},
        {QStringLiteral("text/markdown"), Kind::Markdown},
        {QStringLiteral("text/x-markdown"), Kind::Markdown},
        {QStringLiteral("text/x-log"), Kind::Log},
        {QStringLiteral("application/json"), Kind::Json},
        {QStringLiteral("text/json"), Kind::Json},
        {QStringLiteral("application/xml"), Kind::Xml},
        {QStringLiteral("text/xml"), Kind::Xml},
        {QStringLiteral("text/html"), Kind::Html},
        {QStringLiteral("application/xhtml+xml"), Kind::Html},
        {QStringLiteral("text/csv"), Kind::Csv},
        {QStringLiteral("application/csv"), Kind::Csv},
        {QStringLiteral("text/comma-separated-values"), Kind::Csv},
        {QStringLiteral("text/x-csv"), Kind::Csv},
        {QStringLiteral("text/tab-separated-values"), Kind::Tsv},
        {QStringLiteral("text/calendar"), Kind::Calendar},
        {QStringLiteral("application/ics"), Kind::Calendar},
        {QStringLiteral("text/x-c"), Kind::Source},
        {QStringLiteral("text/x-c++"), Kind::Source},
        {QStringLiteral("text/x-python"), Kind::Source},
        {QStringLiteral("text/x-java"), Kind::Source},
        {QStringLiteral("text/x-shellscript"), Kind::Source},
        {QStringLiteral("application/x-sh"), Kind::Source},
        {QStringLiteral("text/javascript"), Kind::Source},
        {QStringLiteral("application/javascript"), Kind::Source},
        {QStringLiteral("text/x-diff"), Kind::Source},
        {QStringLiteral("text/x-patch"), Kind::Source},
        {QStringLiteral("application/sql"), Kind::Source},
        {QStringLiteral("text/css"), Kind::Source},
        {QStringLiteral("application/yaml"), Kind::Source},
        {QStringLiteral("application/pdf"), Kind::Pdf},
        {QStringLiteral("application/x-pdf"), Kind::Pdf},
        {QStringLiteral("text/yaml"), Kind::Source},
        {QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
         Kind::Docx},
        {QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.template"),
         Kind::Docx},
        {QStringLiteral("application/vnd.ms-word.document.macroenabled.12"), Kind::Docx},
        {QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"), Kind::Xlsx},
        {QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.template"), Kind::Xlsx},
        {QStringLiteral("application/vnd.ms-excel.sheet.macroenabled.12"), Kind::Xlsx},
        {QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
         Kind::Pptx},
        {QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.slideshow"),
         Kind::Pptx},
        {QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.template"), Kind::Pptx},
        {QStringLiteral("application/vnd.ms-powerpoint.presentation.macroenabled.12"), Kind::Pptx},
        {QStringLiteral("application/vnd.oasis.opendocument.text"), Kind::Odt},
        {QStringLiteral("application/vnd.oasis.opendocument.text-template"), Kind::Odt},
        {QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"), Kind::Ods},
        {QStringLiteral("application/vnd.oasis.opendocument.spreadsheet-template"), Kind::Ods},
        {QStringLiteral("application/vnd.oasis.opendocument.presentation"), Kind::Odp},
        {QStringLiteral("application/vnd.oasis.opendocument.presentation-template"), Kind::Odp},
        {QStringLiteral("application/zip"), Kind::Zip},
        {QStringLiteral("application/x-zip"), Kind::Zip},
        {QStringLiteral("application/x-zip-compressed"), Kind::Zip},
        {QStringLiteral("multipart/x-zip"), Kind::Zip},
        {QStringLiteral("text/rtf"), Kind::Rtf},
        {QStringLiteral("application/rtf"), Kind::Rtf},
        {QStringLiteral("application/x-rtf"), Kind::Rtf},
        {QStringLiteral("text/richtext"), Kind::Text},
        {QStringLiteral("text/enriched"), Kind::Text},
    };
    // Exact entries go before the suffixes below, or application/xhtml+xml would come out as Xml
    // instead of Html. The suffixes take in types not listed: image/svg+xml is Xml.
    if (const auto it = types.constFind(t); it != types.constEnd()) return *it;
    if (t.endsWith(QLatin1String("+json"))) return Kind::Json;
    if (t.endsWith(QLatin1String("+xml"))) return Kind::Xml;
    return Kind::None;
}

// Takes the extension as extension_of gives it, in lower case and without its dot. An empty one
// matches nothing and gives Kind::None.
Kind kind_of_extension(const QString& ext) {
    static const QHash<QString, Kind> extensions{
        {QStringLiteral("txt"), Kind::Text},     {QStringLiteral("text"), Kind::Text},
        {QStringLiteral("md"), Kind::Markdown},  {QStringLiteral("markdown"), Kind::Markdown},
        {QStringLiteral("log"), Kind::Log},      {QStringLiteral("json"), Kind::Json},
        {QStringLiteral("xml"), Kind::Xml},      {QStringLiteral("html"), Kind::Html},
        {QStringLiteral("htm"), Kind::Html},     {QStringLiteral("csv"), Kind::Csv},
        {QStringLiteral("tsv"), Kind::Tsv},      {QStringLiteral("tab"), Kind::Tsv},
        {QStringLiteral("ics"), Kind::Calendar}, {QStringLiteral("ical"), Kind::Calendar},
        {QStringLiteral("ifb"), Kind::Calendar}, {QStringLiteral("vcs"), Kind::Calendar},
        {QStringLiteral("pdf"), Kind::Pdf},      {QStringLiteral("docx"), Kind::Docx},
        {QStringLiteral("docm"), Kind::Docx},    {QStringLiteral("dotx"), Kind::Docx},
        {QStringLiteral("dotm"), Kind::Docx},    {QStringLiteral("xlsx"), Kind::Xlsx},
        {QStringLiteral("xlsm"), Kind::Xlsx},    {QStringLiteral("xltx"), Kind::Xlsx},
        {QStringLiteral("xltm"), Kind::Xlsx},    {QStringLiteral("pptx"), Kind::Pptx},
        {QStringLiteral("pptm"), Kind::Pptx},    {QStringLiteral("ppsx"), Kind::Pptx},
        {QStringLiteral("potx"), Kind::Pptx},    {QStringLiteral("odt"), Kind::Odt},
        {QStringLiteral("ott"), Kind::Odt},      {QStringLiteral("ods"), Kind::Ods},
        {QStringLiteral("ots"), Kind::Ods},      {QStringLiteral("odp"), Kind::Odp},
        {QStringLiteral("otp"), Kind::Odp},      {QStringLiteral("zip"), Kind::Zip},
        {QStringLiteral("rtf"), Kind::Rtf},
    };
    // Extensions that all map to Kind::Source, kept as a plain list since they need no value of
    // their own. One that is also in the table above would get the table's kind, which is looked
    // up first.
    static const char* const sources[] = {
        "c",     "h",  "cc",   "cpp",  "cxx",   "hpp", "hh",   "py",    "js",  "ts",   "java", "go",  "rs",
        "rb",    "sh", "bash", "sql",  "yaml",  "yml", "toml", "ini",   "cfg", "conf", "css",  "php", "pl",
        "swift", "kt", "cs",   "diff", "patch", "r",   "lua",  "scala", "mjs", "jsx",  "tsx",  "m",   "ps1"};
    if (const auto it = extensions.constFind(ext); it != extensions.constEnd()) return *it;
    for (const char* s : sources)
        if (ext == QLatin1String(s)) return Kind::Source;
    return Kind::None;
}

// The length is passed rather than measured because some marks hold a NUL byte ("II*\0"). The size
// is compared first, so memcmp never reads past short or empty data.
bool starts_with(const QByteArray& data, const char* magic, std::size_t n) {
    return std::size_t(data.size()) >= n && std::memcmp(data.constData(), magic, n) == 0;
}

// The leading bytes of formats no text reader should see. Marks of letters
// alone ("BM", "MZ", "GIF8", "RIFF"...) begin ordinary text as well ("BMW
// service moved to Friday"); the files that carry them hold NUL bytes, which
// the text check refuses.
bool binary_magic(const QByteArray& d) {
    // The ELF mark is written as two literals because a hex escape takes every hex digit that
    // follows: the E of "ELF" would otherwise be read as part of \x7F. PDF and ZIP marks belong
    // here too, since kind_of has sent those kinds elsewhere before it asks whether the data is
    // text.
    return starts_with(d, "%PDF", 4) || starts_with(d, "PK\x03\x04", 4) || starts_with(d, "\x89PNG", 4) ||
           starts_with(d, "\xFF\xD8\xFF", 3) || starts_with(d, "\xD0\xCF\x11\xE0", 4) ||
           starts_with(d,
                       "\x7F"
                       "ELF",
                       4) ||
           starts_with(d, "\x1F\x8B", 2) || starts_with(d, "7z\xBC\xAF", 4) || starts_with(d, "II*\0", 4) ||
           starts_with(d, "MM\0*", 4);
}

// An application type that names a text kind by one of its words
// ("application/x-yaml", "application/x-ruby-script", "application/x-sh").
bool text_application_type(const QString& t) {
    if (!t.startsWith(QLatin1String("application/"))) return false;
    static const QSet<QString> words{
        QStringLiteral("text"),        QStringLiteral("yaml"),       QStringLiteral("yml"),
        QStringLiteral("toml"),        QStringLiteral("ini"),        QStringLiteral("javascript"),
        QStringLiteral("ecmascript"),  QStringLiteral("sh"),         QStringLiteral("bash"),
        QStringLiteral("csh"),         QStringLiteral("ksh"),        QStringLiteral("zsh"),
        QStringLiteral("shellscript"), QStringLiteral("script"),     QStringLiteral("perl"),
        QStringLiteral("python"),      QStringLiteral("ruby"),       QStringLiteral("php"),
        QStringLiteral("tcl"),         QStringLiteral("lua"),        QStringLiteral("awk"),
        QStringLiteral("sql"),         QStringLiteral("diff"),       QStringLiteral("patch"),
        QStringLiteral("tex"),         QStringLiteral("latex"),      QStringLiteral("troff"),
        QStringLiteral("markdown"),    QStringLiteral("subrip"),     QStringLiteral("ndjson"),
        QStringLiteral("log"),         QStringLiteral("source"),     QStringLiteral("makefile"),
        QStringLiteral("cmake"),       QStringLiteral("powershell"), QStringLiteral("vbscript"),
        QStringLiteral("dtd"),         QStringLiteral("csv"),
    };
    // 12 is the length of "application/". The rest is cut at "-", "+" and "." and compared word by
    // word, so "x-ruby-script" matches by "ruby", while "x-shockwave-flash" does not match "sh",
    // which is only part of its words.
    const QString sub = t.mid(12);
    for (const QString& word : sub.split(QRegularExpression(QStringLiteral("[-+.]")), Qt::SkipEmptyParts))
        if (words.contains(word)) return true;
    return false;
}

// Accepts a UTF-8 mark and blank space before the opening group. When nothing follows them, mid()
// gives an empty array and the answer is false.
bool begins_rtf(const QByteArray& d) {
    qsizetype i = starts_with(d, "\xEF\xBB\xBF", 3) ? 3 : 0;
    while (i < d.size() && (d.at(i) == ' ' || d.at(i) == '\t' || d.at(i) == '\r' || d.at(i) == '\n')) ++i;
    return d.mid(i, 5) == "{\\rtf";
}

// An Office file locked with a password: a compound file holding the
// encrypted package (the ZIP it would be) and how it is encrypted.
bool encrypted_package(const QByteArray& d) {
    // The signature is a cheap test that spares other files the parsing below.
    if (!CompoundFile::has_signature(d)) return false;
    const std::optional<CompoundFile> cf = CompoundFile::open(d);
    // Both entries must lie directly under the root. A compound file without them, such as an old
    // binary Office document, is not taken for a locked one.
    return cf && cf->child(cf->root(), QStringLiteral("EncryptedPackage")) >= 0 &&
           cf->child(cf->root(), QStringLiteral("EncryptionInfo")) >= 0;
}

bool utf16_bom(const QByteArray& d) { return starts_with(d, "\xFF\xFE", 2) || starts_with(d, "\xFE\xFF", 2); }

// Text as far as its first 8 KB tell: no NUL (UTF-16 with its mark aside).
bool looks_like_text(const QByteArray& d) {
    if (binary_magic(d)) return false;
    // Has to come before the NUL search: in UTF-16 each ASCII letter carries a zero byte ("A" is
    // 41 00 in little-endian order), so such text would be refused as binary.
    if (utf16_bom(d)) return true;
    // fromRawData wraps the bytes without copying them, and the wrapper is gone before `d` can be.
    // Empty data holds no NUL and so counts as text.
    return !QByteArray::fromRawData(d.constData(), std::min<qsizetype>(d.size(), 8192)).contains('\0');
}

bool begins_calendar(const QByteArray& d) {
    qsizetype i = starts_with(d, "\xEF\xBB\xBF", 3) ? 3 : 0;
    while (i < d.size() && (d.at(i) == ' ' || d.at(i) == '\t' || d.at(i) == '\r' || d.at(i) == '\n')) ++i;
    // 15 is the length of "BEGIN:VCALENDAR". Only the compared bytes are raised to upper case, so
    // "begin:vcalendar" passes as well.
    return d.mid(i, 15).toUpper() == "BEGIN:VCALENDAR";
}

}  // namespace

// The part after the last dot, in lower case: "Report.PDF" gives "pdf", "a.tar.gz" gives "gz" and
// ".md" gives "md".
QString extension_of(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    // Empty for a name without a dot, for one that ends in its dot ("notes."), and where a slash
    // follows the last dot, which then belongs to a folder ("v1.2/readme").
    if (dot < 0 || dot + 1 >= name.size() || name.indexOf(u'/', dot) >= 0) return {};
    return name.mid(dot + 1).toLower();
}

// Looks at no bytes, so it can name a kind that kind_of refuses once it has the data.
Kind kind_of_name(const QString& name) { return kind_of_extension(extension_of(name)); }

// The steps narrow in order: type, name, then content. Kind::None is the answer for whatever is
// not to be read, including a file whose bytes do not bear out the Pdf or Rtf it claims to be.
Kind kind_of(const QString& content_type, const QString& name, const QByteArray& data) {
    Kind kind = kind_of_type(content_type);
    // A specific type of text is read by its name's kind, else as text.
    const bool textual = content_type.startsWith(QLatin1String("text/")) ||
                         text_application_type(content_type);
    // The name cannot rescue such a type: image/png named "notes.txt" ends here.
    if (kind == Kind::None && !generic_type(content_type) && !textual)
        return Kind::None;  // a type of no text
    // Text is weak enough for the name to replace it: text/plain named "notes.md" becomes
    // Markdown. A more exact kind stands whatever the name says, so text/csv named "a.txt" stays
    // Csv.
    if (kind == Kind::None || kind == Kind::Text)
        if (const Kind by_name = kind_of_extension(extension_of(name)); by_name != Kind::None) kind = by_name;
    // Only textual types fall back to Text. A generic type whose name says nothing stays None and
    // is refused below.
    if (kind == Kind::None && textual) kind = Kind::Text;
    // Pdf must be settled before the text check, which refuses anything that begins with "%PDF".
    if (kind == Kind::Pdf) return looks_like_pdf(data) ? Kind::Pdf : Kind::None;
    if (kind == Kind::Rtf) return begins_rtf(data) ? Kind::Rtf : Kind::None;
    // Asked before the package check, because a locked file is a compound file and not the ZIP
    // that its type or name promises.
    if ((kind == Kind::Docx || kind == Kind::Xlsx || kind == Kind::Pptx) && encrypted_package(data))
        return Kind::EncryptedOffice;
    // The claimed kind only leads here; the answer is what package_kind makes of the data.
    if (is_package(kind)) return package_kind(data);
    if (kind == Kind::None || !looks_like_text(data)) return Kind::None;
    // Unlike a false Pdf or Rtf, a calendar without its opening line has already passed as text,
    // so it is kept as Text rather than refused.
    if (kind == Kind::Calendar && !begins_calendar(data)) return Kind::Text;
    return kind;
}

}  // namespace papyra::attach
