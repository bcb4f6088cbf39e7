#include "convert/thread_render.h"

#include "attach/text_tools.h"
#include "base/text_classes.h"
#include "convert/inert.h"
#include "convert/noise.h"
#include "convert/quote_start.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <optional>

namespace papyra {
namespace {

// A quoted part shorter than this is not replaced: a few words are found in
// many messages, and naming the wrong one would mislead.
constexpr qsizetype kMinContained = 40;
// Quotes nested deeper than this are kept as they stand.
constexpr int kMaxNesting = 24;
// The most containment checks one message's rendering makes: each reads the
// earlier messages, and a body of thousands of quoted parts must not read
// them thousands of times. Parts past the budget stay, marked as quoted.
constexpr int kMaxChecks = 256;
// The most times one level of a body is read from a part to its end.
constexpr int kMaxChains = 8;

bool space_unit(QChar c) { return text::is_space(char32_t(c.unicode())); }

bool blank(QStringView line) {
    for (const QChar c : line)
        if (!space_unit(c)) return false;
    return true;
}

bool word_unit(QChar c) { return c.isLetterOrNumber() || c == u'_' || c.isSurrogate(); }

// One stored document, taken apart.
struct Document {
    QString subject;     // as the heading writes it
    QStringList header;  // the header block's field lines
    QString body;        // the cleaned body
    QString sections;    // attachment, enclosed-message and report sections
    QString comparable;  // the body as containment compares it
    QString date, from;  // the Date and From values, as text
};

// Where the sections after the body start: the first heading a section opens with.
qsizetype sections_start(const QString& rest) {
    static const QRegularExpression section(
        QStringLiteral("(?:^|\\n\\n)(## (?:Attachment: |Message: |Delivery report$|Disposition notification$|"
                       "Feedback report$))"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = section.match(rest);
    return m.hasMatch() ? m.capturedStart(1) : -1;
}

QString field_value(const QStringList& header, const QString& label) {
    for (const QString& line : header)
        if (line.startsWith(label)) return header_value_text(line.mid(label.size()));
    return {};
}

Document parse_document(const QString& markdown) {
    Document d;
    const qsizetype rule = markdown.indexOf(QLatin1String("\n\n---\n\n"));
    const QString head = rule < 0 ? markdown : markdown.left(rule);
    const QString rest = rule < 0 ? QString() : markdown.mid(rule + 7);
    QStringList head_lines = head.split(u'\n');
    if (!head_lines.isEmpty() && head_lines.first().startsWith(QLatin1String("# "))) {
        d.subject = head_lines.takeFirst().mid(2);
    }
    for (const QString& line : std::as_const(head_lines))
        if (!line.isEmpty()) d.header << line;
    const qsizetype cut = sections_start(rest);
    d.body = cut < 0 ? rest : rest.left(cut);
    while (d.body.endsWith(u'\n')) d.body.chop(1);
    d.sections = cut < 0 ? QString() : rest.mid(cut);
    d.comparable = comparable_text(d.body);
    d.date = field_value(d.header, QStringLiteral("**Date:** "));
    d.from = field_value(d.header, QStringLiteral("**From:** "));
    return d;
}

// "12 Dec 2026" of a header block's date; empty when it reads as none.
QString day_of(const QString& date) {
    const QDateTime when = QDateTime::fromString(date.trimmed(), Qt::RFC2822Date);
    if (!when.isValid()) return {};
    return QLocale::c().toString(when.date(), QStringLiteral("d MMM yyyy"));
}

// The writer's name of a From value, else its address.
QString writer_of(const QString& from) {
    QString f = from.trimmed();
    const qsizetype comma = f.indexOf(QLatin1String(", "));
    if (comma > 0 && f.count(u'<') > 1) f = f.left(comma);
    const qsizetype open = f.lastIndexOf(u'<');
    QString name = open > 0 ? f.left(open).trimmed() : QString();
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) name = name.mid(1, name.size() - 2);
    if (!name.isEmpty()) return name;
    if (open >= 0) return f.mid(open + 1).remove(u'>').trimmed();
    return f;
}

// Whether `needle` stands in `hay` with a word boundary at each end.
bool contains_words(const QString& hay, const QString& needle) {
    for (qsizetype at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + 1)) {
        const qsizetype end = at + needle.size();
        const bool start_ok = at == 0 || !word_unit(hay.at(at - 1)) || !word_unit(needle.front());
        const bool end_ok = end == hay.size() || !word_unit(hay.at(end)) || !word_unit(needle.back());
        if (start_ok && end_ok) return true;
    }
    return false;
}

// A run of the body at one quoting level: the message's own lines, or a part
// it quotes (its header lines, then what it quotes, with ">" or without).
struct Unit {
    bool quote = false;
    bool marked = false;  // quoted with ">" (else an Outlook-style quote: everything below its header)
    size_t begin = 0, end = 0;
    size_t header = 0;  // lines of the quoted message's header at the unit's start
};

// The end of a ">" block from line i: quoted lines, and empty lines between two of them.
size_t block_end(const std::vector<QStringView>& lines, size_t i) {
    size_t end = i;
    for (size_t j = i; j < lines.size(); ++j) {
        if (quote_depth(lines[j]) > 0) end = j + 1;
        else if (!blank(lines[j])) break;
    }
    return end;
}

bool message_start(const std::vector<QStringView>& lines, size_t i, std::optional<QuoteStart>* start) {
    if (quote_depth(lines[i]) > 0) return false;
    *start = quoted_message_start(lines, i);
    return *start && (*start)->kind != QuoteStart::Kind::QuotedBlock;
}

std::vector<Unit> units_of(const std::vector<QStringView>& lines) {
    std::vector<Unit> units;
    size_t i = 0;
    while (i < lines.size()) {
        std::optional<QuoteStart> start;
        if (message_start(lines, i, &start)) {
            Unit u{true, false, i, i, size_t(std::max(1, start->header_lines))};
            size_t k = std::min(lines.size(), i + u.header);
            while (k < lines.size() && blank(lines[k])) ++k;
            if (k < lines.size() && quote_depth(lines[k]) > 0) {
                u.marked = true;
                u.header = k - i;  // the empty lines before the quote stay with the header
                u.end = block_end(lines, k);
            } else {
                u.end = lines.size();
                std::optional<QuoteStart> next;
                for (size_t j = i + u.header; j < lines.size(); ++j)
                    if (message_start(lines, j, &next)) {
                        u.end = j;
                        break;
                    }
            }
            units.push_back(u);
            i = u.end;
        } else if (quote_depth(lines[i]) > 0) {
            units.push_back(Unit{true, true, i, block_end(lines, i), 0});
            i = units.back().end;
        } else {
            if (units.empty() || units.back().quote) units.push_back(Unit{false, false, i, i, 0});
            units.back().end = ++i;
        }
    }
    return units;
}

QString unquote_one(QStringView line) {
    if (quote_depth(line) == 0) return line.toString();
    const qsizetype gt = line.indexOf(u'>');
    qsizetype p = gt + 1;
    if (p < line.size() && line[p] == u' ') ++p;
    return line.mid(p).toString();
}

QString quoted(const QString& line) {
    return line.isEmpty() ? QStringLiteral(">") : QStringLiteral("> ") + line;
}

class Renderer {
public:
    // The messages before the one rendered: the first `count` of `docs`.
    Renderer(const std::vector<Document>& docs, size_t count) : docs_(docs), count_(count) {}

    QStringList render(const QStringList& text_lines, int level) {
        const QString joined = text_lines.join(u'\n');
        const std::vector<QStringView> lines = split_lines(joined);
        const std::vector<Unit> units = units_of(lines);
        // Whether the message's own text follows a unit: an answer below it.
        std::vector<bool> answered(units.size(), false);
        for (size_t k = units.size(); k-- > 1;)
            answered[k - 1] = answered[k] || (!units[k].quote && !all_blank(units[k], lines));
        QStringList out;
        int chains = 0;
        for (size_t ui = 0; ui < units.size(); ++ui) {
            const Unit& u = units[ui];
            if (!u.quote) {
                for (size_t j = u.begin; j < u.end; ++j) out << lines[j].toString();
                continue;
            }
            if (!answered[ui] && level < kMaxNesting && checks_ < kMaxChecks) {
                // What is left of the body quoted as one, else this part alone.
                const int rest = chains++ < kMaxChains ? contained(content(units, lines, ui, units.size()))
                                                       : -1;
                if (rest >= 0) {
                    out << reference(rest);
                    break;
                }
                if (const int m = contained(content(units, lines, ui, ui + 1)); m >= 0) {
                    out << reference(m);
                    continue;
                }
            }
            out << kept(u, lines, level);
        }
        return out;
    }

private:
    static bool all_blank(const Unit& u, const std::vector<QStringView>& lines) {
        for (size_t j = u.begin; j < u.end; ++j)
            if (!blank(lines[j])) return false;
        return true;
    }

    // The text of units [from, to) as the quoted message's own document reads
    // it: the first part's header left out and, when it quotes with ">", one
    // level of markers off (the parts after it are that message's own quotes,
    // as they stand), and its noise removed by the same rules.
    static QString content(const std::vector<Unit>& units, const std::vector<QStringView>& lines, size_t from,
                           size_t to) {
        QStringList text;
        const Unit& first = units[from];
        for (size_t j = first.begin + first.header; j < first.end; ++j)
            text << (first.marked ? unquote_one(lines[j]) : lines[j].toString());
        for (size_t k = from + 1; k < to; ++k)
            for (size_t j = units[k].begin; j < units[k].end; ++j) text << lines[j].toString();
        return comparable_text(strip_noise(text.join(u'\n')));
    }

    // The earliest earlier message that holds the text; -1 when none does.
    int contained(const QString& comparable) {
        ++checks_;
        if (comparable.size() < kMinContained) return -1;
        for (size_t m = 0; m < count_; ++m)
            if (contains_words(docs_[m].comparable, comparable)) return int(m);
        return -1;
    }

    QString reference(int m) const { return quoting_line(docs_[size_t(m)].date, docs_[size_t(m)].from); }

    // A part that stays: its header lines, and what it quotes rendered a
    // level down (where older parts may be contained), marked as quoted.
    QStringList kept(const Unit& u, const std::vector<QStringView>& lines, int level) {
        QStringList header, inner;
        for (size_t j = u.begin; j < u.begin + u.header && j < u.end; ++j) header << lines[j].toString();
        for (size_t j = u.begin + u.header; j < u.end; ++j)
            inner << (u.marked ? unquote_one(lines[j]) : lines[j].toString());
        if (level < kMaxNesting) inner = render(inner, level + 1);
        QStringList out;
        for (const QString& h : std::as_const(header)) out << (u.marked ? h : quoted(h));
        for (const QString& l : std::as_const(inner)) out << quoted(l);
        return out;
    }

    const std::vector<Document>& docs_;
    size_t count_;
    int checks_ = 0;
};

}  // namespace

QString comparable_text(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool pending_blank = false;
    for (const QStringView line : split_lines(text)) {
        for (const QChar c : unquoted(line)) {
            if (space_unit(c)) {
                pending_blank = true;
                continue;
            }
            if (pending_blank && !out.isEmpty()) out += u' ';
            pending_blank = false;
            out += c;
        }
        pending_blank = true;
    }
    return out;
}

QString quoting_line(const QString& date, const QString& from) {
    const QString day = day_of(date), writer = writer_of(from);
    QString line = QStringLiteral("quoting the message");
    if (!day.isEmpty()) line += QStringLiteral(" of ") + day;
    if (!writer.isEmpty()) line += QStringLiteral(" from ") + writer;
    return inert_header_value(line + QStringLiteral(", shown above"));
}

QString render_thread(const std::vector<QString>& documents) {
    std::vector<Document> docs;
    QSet<QString> seen;
    for (const QString& d : documents) {
        if (seen.contains(d)) continue;
        seen.insert(d);
        docs.push_back(parse_document(d));
    }
    QStringList chunks;
    for (size_t k = 0; k < docs.size(); ++k) {
        const Document& d = docs[k];
        QString chunk = QStringLiteral("## ") + d.subject;
        if (!d.header.isEmpty()) chunk += QStringLiteral("\n\n") + d.header.join(u'\n');
        Renderer renderer(docs, k);
        QStringList body = renderer.render(d.body.split(u'\n'), 0);
        while (!body.isEmpty() && blank(body.last())) body.removeLast();
        while (!body.isEmpty() && blank(body.first())) body.removeFirst();
        if (!body.isEmpty()) chunk += QStringLiteral("\n\n") + attach::headings_below(body.join(u'\n'), 3);
        if (!d.sections.isEmpty()) chunk += QStringLiteral("\n\n") + attach::headings_below(d.sections, 2);
        chunks << chunk;
    }
    return chunks.join(QStringLiteral("\n\n"));
}

}  // namespace papyra
