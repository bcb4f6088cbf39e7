/*
 * Gives the Office readers their way into a package and their way out to Markdown. Parts are
 * fetched by name, and relationship files turn the ids used in a document into part names or
 * external links. A reader writes HTML into a buffer that charges the shared budget as it grows,
 * and the finished buffer is converted to Markdown in one go. Spreadsheet rows skip the HTML and
 * become a table directly. Cuts and refusals are kept as sticky state, so callers can test them
 * once at the end.
 */
#include "attach/office.h"

#include "attach/text_tools.h"
#include "base/names.h"
#include "html/markdown.h"

#include <algorithm>
#include <cmath>

namespace papyra::attach {

// A cut is remembered on the package instead of being returned, so a reader can use the bytes as
// they are and read_package() still learns of it through cut().
QByteArray Package::part(const QString& name) {
    bool was_cut = false;
    QByteArray bytes = zip_.read(name, &was_cut);
    if (was_cut) cut_ = true;
    return bytes;
}

// Walks the target's segments over a stack of folder names. From "word/document.xml" the stack
// starts as "word": the target "../../x" pops it, finds nothing left for the second "..", and
// returns empty.
QString resolve_part(const QString& from, const QString& target) {
    QString t = target;
    // The fragment goes first, so "#top" alone names no part and returns empty.
    if (const qsizetype hash = t.indexOf(u'#'); hash >= 0) t.truncate(hash);
    if (t.isEmpty()) return {};
    QStringList path;
    // A leading slash means the package root, so the stack then starts empty and the folder of
    // `from` plays no role.
    if (!t.startsWith(u'/')) {
        path = from.split(u'/');
        path.removeLast();  // the folder of `from`
    }
    for (const QString& seg : t.split(u'/', Qt::SkipEmptyParts)) {
        if (seg == QLatin1String(".")) continue;
        if (seg == QLatin1String("..")) {
            if (path.isEmpty()) return {};
            path.removeLast();
        } else {
            path << seg;
        }
    }
    return path.join(u'/');
}

// A missing relationships part gives an empty hash. When an id occurs twice, the later entry
// replaces the earlier.
QHash<QString, Package::Rel> Package::rels(const QString& part_name) {
    QHash<QString, Rel> out;
    const qsizetype slash = part_name.lastIndexOf(u'/');
    const QString rels_name = part_name.left(slash + 1) + QStringLiteral("_rels/") +
                              part_name.mid(slash + 1) + QStringLiteral(".rels");
    BoundedXml x(part(rels_name), budget());
    while (x.next()) {
        if (!x.start() || x.name() != QLatin1String("Relationship")) continue;
        Rel rel;
        const QString type = x.attr(QLatin1String("Type")).toString();
        // Without a slash lastIndexOf() is -1, so mid(0) keeps the whole type.
        rel.type = type.mid(type.lastIndexOf(u'/') + 1);
        // A missing TargetMode does not match, so the target counts as internal.
        rel.external =
            x.attr(QLatin1String("TargetMode")).compare(QLatin1String("External"), Qt::CaseInsensitive) == 0;
        const QString target = x.attr(QLatin1String("Target")).toString();
        // An external target is a link to show at most; an internal one names
        // a part, and only a part of this package.
        rel.target = rel.external ? target : resolve_part(part_name, target);
        if (!rel.external && (rel.target.isEmpty() || target.contains(QLatin1String("://")))) continue;
        out.insert(x.attr(QLatin1String("Id")).toString(), rel);
    }
    return out;
}

// The declarations are parsed on the first call and kept for later ones. Keys are lower case on
// both sides, so lookups ignore case.
QString Package::content_type(const QString& part_name) {
    if (!types_read_) {
        // Set before the read, so a missing or broken declarations part is not tried again on each
        // call.
        types_read_ = true;
        BoundedXml x(part(QStringLiteral("[Content_Types].xml")), budget());
        // Bounds the memory the two tables can take, whatever the part declares.
        while (x.next() && overrides_.size() + defaults_.size() < 10000) {
            if (!x.start()) continue;
            const QString type = x.attr(QLatin1String("ContentType")).toString().trimmed().toLower();
            if (x.name() == QLatin1String("Override"))
                overrides_.insert(x.attr(QLatin1String("PartName")).toString().mid(1).toLower(), type);
            else if (x.name() == QLatin1String("Default"))
                defaults_.insert(x.attr(QLatin1String("Extension")).toString().toLower(), type);
        }
    }
    const auto it = overrides_.constFind(part_name.toLower());
    if (it != overrides_.constEnd()) return *it;
    const qsizetype dot = part_name.lastIndexOf(u'.');
    return dot < 0 ? QString() : defaults_.value(part_name.mid(dot + 1).toLower());
}

// Each writer appends first and settles here. The cost is two bytes per character, the size of a
// QChar, so ten characters take 20. On refusal the whole piece is removed, so no half tag stays
// behind, and `refused_` then stops later writes.
void HtmlOut::charge(qsizetype before) {
    if (!budget_ || html_.size() <= before) return;
    if (!budget_->take_inflated(2 * std::int64_t(html_.size() - before))) {
        html_.truncate(before);
        refused_ = true;
    }
}

void HtmlOut::open(const char* tag) {
    if (full()) return;
    const qsizetype before = html_.size();
    html_ += u'<';
    html_ += QLatin1String(tag);
    html_ += u'>';
    charge(before);
}

void HtmlOut::close(const char* tag) {
    if (full()) return;
    const qsizetype before = html_.size();
    html_ += QLatin1String("</");
    html_ += QLatin1String(tag);
    html_ += u'>';
    charge(before);
}

void HtmlOut::text(QStringView s) {
    if (full()) return;
    const qsizetype before = html_.size();
    for (const QChar c : s) {
        if (c == u'&') html_ += QLatin1String("&amp;");
        else if (c == u'<') html_ += QLatin1String("&lt;");
        else if (c == u'>') html_ += QLatin1String("&gt;");
        else html_ += c;
    }
    charge(before);
}

void HtmlOut::raw(QStringView html) {
    if (full()) return;
    const qsizetype before = html_.size();
    html_ += html;
    charge(before);
}

// Charged before the change, unlike the appending writers: text put into the middle could not be
// undone by truncating the end.
void HtmlOut::insert(qsizetype at, const QString& html) {
    if (full() || at > html_.size()) return;
    if (budget_ && !budget_->take_inflated(2 * std::int64_t(html.size()))) {
        refused_ = true;
        return;
    }
    html_.insert(at, html);
}

void HtmlOut::link(const QString& href) {
    if (full()) return;
    const qsizetype before = html_.size();
    html_ += QLatin1String("<a href=\"");
    // The quote is escaped too, since the address stands inside a quoted attribute and would
    // otherwise end it.
    for (const QChar c : href) {
        if (c == u'&') html_ += QLatin1String("&amp;");
        else if (c == u'"') html_ += QLatin1String("&quot;");
        else if (c == u'<') html_ += QLatin1String("&lt;");
        else html_ += c;
    }
    html_ += QLatin1String("\">");
    charge(before);
}

QString markdown_of(const HtmlOut& html) {
    QString md = clean_text(convert_html(html.html()));
    while (md.endsWith(u'\n')) md.chop(1);
    return md;
}

namespace {

// Folds each run of white space to one blank and escapes what would break a table row. `kept`
// counts the cell's own characters and not the added backslashes: "  a|b \n c" becomes "a\|b c"
// with `kept` at 5.
QString table_cell(const QString& raw) {
    QString out;
    out.reserve(std::min<qsizetype>(raw.size(), kSheetMaxCell) + 8);
    qsizetype kept = 0;
    bool space = false;
    for (const QChar c : raw) {
        if (kept >= kSheetMaxCell) {
            out += u'…';
            break;
        }
        if (c.isSpace()) {
            // A blank is only noted here and written before the next visible character, so leading
            // and trailing white space disappears.
            space = !out.isEmpty();
            continue;
        }
        if (space) out += u' ', ++kept;
        space = false;
        if (c == u'|' || c == u'\\') out += u'\\';
        out += c;
        ++kept;
    }
    return out;
}

}  // namespace

// The first row decides the header, but the width comes from the longest row. Shorter rows get
// empty cells, and no rows or only empty ones give an empty string.
QString markdown_table(const std::vector<QStringList>& rows, qsizetype name_column) {
    qsizetype width = 0;
    for (const QStringList& r : rows) width = std::max(width, r.size());
    if (rows.empty() || width == 0) return {};
    QString out;
    auto line = [&](const QStringList& cells, bool header) {
        out += u'|';
        for (qsizetype i = 0; i < width; ++i) {
            out += u' ';
            if (i < cells.size())
                out += i == name_column && !header
                           ? printed_name(cells.at(i)).replace(u'|', QLatin1String("\\|"))
                           : table_cell(cells.at(i));
            out += QLatin1String(" |");
        }
        out += u'\n';
    };
    line(rows.front(), true);
    out += u'|';
    for (qsizetype i = 0; i < width; ++i) out += QLatin1String("---|");
    out += u'\n';
    for (std::size_t i = 1; i < rows.size(); ++i) line(rows[i], false);
    // Drops the last line break, so callers can join the table with other blocks.
    out.chop(1);
    return out;
}

// "FF336699" loses its first two digits and gives 51, 102, 153.
std::optional<Rgb> rgb_of_hex(QStringView v) {
    if (v.size() == 8) v = v.mid(2);
    if (v.size() != 6) return std::nullopt;
    bool ok = false;
    const uint n = v.toString().toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    return Rgb{double((n >> 16) & 0xFF), double((n >> 8) & 0xFF), double(n & 0xFF)};
}

QString count_of(qsizetype n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

}  // namespace papyra::attach
