#include "convert/quote_start.h"

#include "base/text_classes.h"

#include <QRegularExpression>
#include <QString>

namespace papyra {
namespace {

// An attribution longer than this is a sentence that happens to end so.
constexpr int kAttributionMax = 300;
// How many non-empty lines after a From line may hold the rest of its header.
constexpr int kHeaderLookahead = 4;
// How far the fields of a header block may run, continuations included.
constexpr int kHeaderFieldsMax = 8;
// Where a field's colon stands at the latest: the longest label, its bold
// marks and the blanks before the colon.
constexpr qsizetype kLabelReach = 24;

// The white-space set of the text rules holds only BMP characters, so one
// UTF-16 unit at a time gives the same ends as text::trim, without a copy.
bool space_unit(QChar c) { return text::is_space(char32_t(c.unicode())); }

QStringView trimmed(QStringView s) {
    qsizetype begin = 0, end = s.size();
    while (begin < end && space_unit(s[begin])) ++begin;
    while (end > begin && space_unit(s[end - 1])) --end;
    return s.mid(begin, end - begin);
}

bool emphasis(QChar c) { return c == u'*' || c == u'_'; }

// A line as a header reads, whether the HTML converter made its label bold or
// not: the emphasis marks around the whole line go.
QStringView plain_text(QStringView s) {
    s = trimmed(s);
    qsizetype begin = 0, end = s.size();
    while (begin < end && begin < 3 && emphasis(s[begin])) ++begin;
    while (end > begin && s.size() - end < 3 && emphasis(s[end - 1])) --end;
    return trimmed(s.mid(begin, end - begin));
}

QRegularExpression unicode_pattern(const QString& pattern, bool caseless) {
    QRegularExpression::PatternOptions options = QRegularExpression::DontCaptureOption;
    if (caseless) options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(text::expand_classes(pattern), options);
    re.optimize();
    return re;
}

bool colon(QChar c) { return c == u':' || c == u'\xFF1A'; }

// ---- Attributions -----------------------------------------------------------

bool ends_as_attribution(QStringView t) {
    // The entries of the table, each at the very end of the line. Where the
    // writer's name comes between the verb and the colon ("schrieb Tom:"),
    // anything may stand there.
    static const QRegularExpression endings = unicode_pattern(
        QStringLiteral(
            "(?:wrote|escribió|escreveu|kirjoitti|yazdı|írta|έγραψε|пише|kirjutas|rašė|đã viết|geschrieben|geschreven"
            "|a\\s+écrit|ha\\s+scritto|a\\s+scris|va\\s+escriure"
            "|napisał(?:\\(a\\)|a)?|napsal(?:\\(a\\)|a)?|написал(?:\\(а\\)|а)?|написав(?:\\(ла\\)|ла)?"
            "|\\bschrieb\\b.*|\\bschreef\\b.*|\\bskrev\\b.*)\\s*:$"
            "|(?:写道|寫道|のメッセージ|のメール|작성)\\s*[:\\x{FF1A}]$"
            // Gmail's bare form: the writer's address closes the line.
            "|@[^\\s<>]+>{1,2}\\s*[:\\x{FF1A}]$"),
        true);
    return !t.isEmpty() && colon(t.back()) && endings.match(t).hasMatch();
}

bool has_digit(QStringView t) {
    for (const QChar c : t)
        if (c.isDigit()) return true;
    return false;
}

bool has_address(QStringView t) {
    for (qsizetype at = t.indexOf(u'@'); at >= 0; at = t.indexOf(u'@', at + 1)) {
        if (at == 0 || at + 1 >= t.size()) continue;
        const QChar before = t[at - 1], after = t[at + 1];
        if (!space_unit(before) && before != u'<' && !space_unit(after) && after != u'>') return true;
    }
    return false;
}

bool has_time(QStringView t) {
    static const QRegularExpression time = unicode_pattern(
        QStringLiteral("(?<!\\d)\\d{1,2}(?::\\d{2}|\\.\\d{2}(?![.\\d]))(?!\\d)"), false);
    return time.match(t).hasMatch();
}

bool is_attribution(QStringView t) {
    if (t.size() > 2 * kAttributionMax) return false;  // cheap bound before counting code points
    if (text::code_points(t.toString()) > kAttributionMax) return false;
    return ends_as_attribution(t) && has_digit(t) && (has_address(t) || has_time(t));
}

// ---- Header blocks ------------------------------------------------------------

// The labels of one mail program's language: its From, its Sent (with the
// Date words some programs write instead), its To and its Subject.
struct Labels {
    std::vector<QString> from, sent, to, subject;
};

const std::vector<Labels>& label_rows() {
    static const std::vector<Labels> rows = {
        {{"From"}, {"Sent", "Date"}, {"To"}, {"Subject"}},
        {{"Von"}, {"Gesendet", "Datum"}, {"An"}, {"Betreff"}},
        {{"De"}, {"Envoyé", "Date"}, {"À", "A"}, {"Objet"}},
        {{"Da"}, {"Inviato", "Data"}, {"A"}, {"Oggetto"}},
        {{"Van"}, {"Verzonden", "Datum"}, {"Aan"}, {"Onderwerp"}},
        {{"Från"}, {"Skickat", "Datum"}, {"Till"}, {"Ämne"}},
        {{"Od"}, {"Wysłano", "Data"}, {"Do"}, {"Temat"}},
        {{"От"}, {"Отправлено", "Дата"}, {"Кому"}, {"Тема"}},
        {{"寄件者"}, {"寄件日期", "日期"}, {"收件者"}, {"主旨"}},
        {{"发件人"}, {"发送时间", "日期", "时间"}, {"收件人"}, {"主题"}},
        {{"差出人"}, {"送信日時", "日付"}, {"宛先"}, {"件名"}},
        {{"보낸 사람"}, {"보낸 날짜", "날짜"}, {"받는 사람"}, {"제목"}},
        {{"Gönderen"}, {"Gönderildi", "Tarih"}, {"Kime"}, {"Konu"}},
        // Outlook in the other languages people reply in.
        {{"De"}, {"Enviado", "Fecha"}, {"Para"}, {"Asunto"}},
        {{"De"}, {"Enviada", "Enviado", "Data"}, {"Para"}, {"Assunto"}},
        {{"Fra"}, {"Sendt", "Dato"}, {"Til"}, {"Emne"}},
        {{"Lähettäjä"}, {"Lähetetty", "Päivämäärä"}, {"Vastaanottaja"}, {"Aihe"}},
        {{"Od"}, {"Odesláno", "Datum"}, {"Komu"}, {"Předmět"}},
    };
    return rows;
}

// Fields that stand among the others in a header block.
const std::vector<QString>& other_field_labels() {
    static const std::vector<QString> labels = {
        "Cc",   "Bcc",   "Reply-To", "Importance", "Priority", "Kopie", "Копия", "抄送",       "副本",
        "참조", "Bilgi", "DW",       "Kopia",      "Kopio",    "Copia", "Kópia", "Antwort an",
    };
    return labels;
}

// Where the value of a field line with this label starts, or -1: the label
// (bold or not, in any case), blanks, and an ASCII or full-width colon.
qsizetype after_label(QStringView t, const QString& label) {
    qsizetype p = 0;
    while (p < t.size() && p < 2 && emphasis(t[p])) ++p;
    if (!t.mid(p).startsWith(label, Qt::CaseInsensitive)) return -1;
    p += label.size();
    const qsizetype label_end = p;
    while (p < t.size() && p - label_end < 2 && emphasis(t[p])) ++p;
    while (p < t.size() && space_unit(t[p])) ++p;
    if (p >= t.size() || !colon(t[p])) return -1;
    ++p;
    while (p < t.size() && emphasis(t[p])) ++p;
    return p;
}

bool has_label(QStringView t, const std::vector<QString>& labels) {
    for (const QString& l : labels)
        if (after_label(t, l) >= 0) return true;
    return false;
}

bool is_field_line(QStringView t) {
    for (const Labels& row : label_rows())
        if (has_label(t, row.from) || has_label(t, row.sent) || has_label(t, row.to) ||
            has_label(t, row.subject))
            return true;
    return has_label(t, other_field_labels());
}

bool is_from_line(QStringView t) {
    for (const Labels& row : label_rows())
        if (has_label(t, row.from)) return true;
    return false;
}

// A line's text as a header reads it, when it stands at `depth`; nothing when
// it stands at another depth (a quoted block begins or ends there).
std::optional<QStringView> text_at_depth(const std::vector<QStringView>& lines, size_t j, int depth) {
    if (quote_depth(lines[j]) != depth) return std::nullopt;
    return plain_text(unquoted(lines[j]));
}

// How many lines from the From line at `i` on are the header's: the field
// lines after it and the lines that continue a field (a long To list wraps),
// up to the last field line; a paragraph after an empty line is the body.
int field_block_lines(const std::vector<QStringView>& lines, size_t i, int depth) {
    size_t end = i + 1;
    bool after_blank = false;
    int non_empty = 0;
    for (size_t j = i + 1; j < lines.size() && non_empty < kHeaderFieldsMax; ++j) {
        const std::optional<QStringView> t = text_at_depth(lines, j, depth);
        if (!t) break;
        if (t->isEmpty()) {
            after_blank = true;
            continue;
        }
        ++non_empty;
        if (is_from_line(*t)) break;  // the next message's header
        if (is_field_line(*t)) {
            end = j + 1;
            after_blank = false;
        } else if (after_blank) {
            break;
        }
    }
    return int(end - i);
}

bool is_header_block(const std::vector<QStringView>& lines, size_t i, int depth, QStringView from_line) {
    for (const Labels& row : label_rows()) {
        bool from = false;
        for (const QString& l : row.from) {
            const qsizetype p = after_label(from_line, l);
            if (p >= 0 && !trimmed(from_line.mid(p)).isEmpty()) from = true;
        }
        if (!from) continue;
        bool sent = false, to_or_subject = false;
        int seen = 0;
        for (size_t j = i + 1; j < lines.size() && seen < kHeaderLookahead; ++j) {
            const std::optional<QStringView> t = text_at_depth(lines, j, depth);
            if (!t) break;
            if (t->isEmpty()) continue;
            ++seen;
            sent = sent || has_label(*t, row.sent);
            to_or_subject = to_or_subject || has_label(*t, row.to) || has_label(*t, row.subject);
        }
        if (sent && to_or_subject) return true;
    }
    return false;
}

// The old segment rule: "From:", blanks, and an address somewhere after.
bool is_from_address_line(QStringView t) {
    static const QRegularExpression from_line = unicode_pattern(QStringLiteral("^From:\\s+.+@"), false);
    return t.startsWith(QLatin1String("From:")) && t.contains(u'@') && from_line.match(t).hasMatch();
}

// ---- Markers --------------------------------------------------------------------

const std::vector<QString>& dashed_phrases() {
    static const std::vector<QString> phrases = {
        "original message",
        "forwarded message",
        "forwarded e-mail",
        "forwarded email",
        "ursprüngliche nachricht",
        "original-nachricht",
        "originalnachricht",
        "weitergeleitete nachricht",
        "message d'origine",
        "message d\u2019origine",
        "message original",
        "message transféré",
        "mensaje original",
        "mensaje reenviado",
        "messaggio originale",
        "messaggio inoltrato",
        "oorspronkelijk bericht",
        "origineel bericht",
        "doorgestuurd bericht",
        "mensagem original",
        "mensagem encaminhada",
        "ursprungligt meddelande",
        "originalmeddelande",
        "vidarebefordrat meddelande",
        "oprindelig meddelelse",
        "videresendt meddelelse",
        "opprinnelig melding",
        "videresendt melding",
        "alkuperäinen viesti",
        "välitetty viesti",
        "wiadomość oryginalna",
        "oryginalna wiadomość",
        "wiadomość przekazana dalej",
        "przekazana wiadomość",
        "původní zpráva",
        "přeposlaná zpráva",
        "исходное сообщение",
        "пересылаемое сообщение",
        "пересланное сообщение",
        "оригинальное сообщение",
        "orijinal mesaj",
        "özgün ileti",
        "iletilen ileti",
        "原始邮件",
        "原始郵件",
        "已转发邮件",
        "转发的邮件",
        "轉寄的郵件",
        "元のメッセージ",
        "転送されたメッセージ",
        "원본 메시지",
        "전달된 메시지",
        "전달된 메일",
        "eredeti üzenet",
        "továbbított üzenet",
    };
    return phrases;
}

const std::vector<QString>& forwarded_openings() {
    static const std::vector<QString> phrases = {
        "begin forwarded message",
        "début du message réexpédié",
        "début du message transféré",
        "anfang der weitergeleiteten nachricht",
        "inizio messaggio inoltrato",
        "comienzo del mensaje reenviado",
        "inicio del mensaje reenviado",
        "begin doorgestuurd bericht",
        "início da mensagem reencaminhada",
        "início da mensagem encaminhada",
        "vidarebefordrat mejl",
        "videresendt meddelelse",
        "välitetty viesti alkaa",
        "začátek přeposlané zprávy",
        "начало пересылаемого сообщения",
        "転送されたメッセージ",
        "以下是转发的邮件",
        "转发的邮件",
        "전달된 메시지",
    };
    return phrases;
}

bool in_table(QStringView phrase, const std::vector<QString>& table) {
    for (const QString& p : table)
        if (phrase.compare(p, Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool is_marker(QStringView t) {
    if (t.startsWith(u'\\')) t = t.mid(1);  // a leading dash escaped by the HTML converter
    if (t.startsWith(QLatin1String("--"))) {
        qsizetype begin = 0, end = t.size();
        while (begin < end && (t[begin] == u'-' || space_unit(t[begin]))) ++begin;
        while (end > begin && (t[end - 1] == u'-' || space_unit(t[end - 1]))) --end;
        const QStringView phrase = t.mid(begin, end - begin);
        if (in_table(phrase, dashed_phrases())) return true;
        // Lotus Notes: "----- Forwarded by Tom Lee/ACME on 12.12.2026 18:02 -----".
        return phrase.startsWith(QLatin1String("Forwarded by "), Qt::CaseInsensitive);
    }
    if (t.isEmpty() || !colon(t.back())) return false;
    return in_table(trimmed(t.chopped(1)), forwarded_openings());
}

int marker_lines(const std::vector<QStringView>& lines, size_t i, int depth) {
    for (size_t j = i + 1; j < lines.size(); ++j) {
        const std::optional<QStringView> t = text_at_depth(lines, j, depth);
        if (!t) break;
        if (t->isEmpty()) continue;
        // The forwarded message's fields, in whatever language the program
        // mixed them ("Von:", "Date:", "Subject:").
        if (is_field_line(*t)) return int(j - i) + field_block_lines(lines, j, depth);
        break;
    }
    return 1;
}

}  // namespace

namespace {

// The depth of a line's markers and where its text after them starts.
qsizetype markers_end(QStringView line, int* depth) {
    qsizetype p = 0;
    while (p < line.size() && p < 3 && line[p] == u' ') ++p;
    *depth = 0;
    qsizetype end = 0;
    while (p < line.size() && line[p] == u'>') {
        ++*depth;
        end = ++p;
        qsizetype q = p;
        while (q < line.size() && (line[q] == u' ' || line[q] == u'\t')) ++q;
        if (q < line.size() && line[q] == u'>') p = q;
    }
    if (*depth > 0 && end < line.size() && line[end] == u' ') ++end;
    return end;
}

}  // namespace

int quote_depth(QStringView line) {
    int depth = 0;
    markers_end(line, &depth);
    return depth;
}

QStringView unquoted(QStringView line) {
    int depth = 0;
    return line.mid(markers_end(line, &depth));
}

bool ends_like_attribution(QStringView line) {
    const QStringView t = plain_text(unquoted(line));
    return t.size() <= 2 * kAttributionMax && ends_as_attribution(t);
}

std::optional<QuoteStart> quoted_message_start(const std::vector<QStringView>& lines, size_t i) {
    if (i >= lines.size()) return std::nullopt;
    const int depth = quote_depth(lines[i]);
    const QStringView t = plain_text(unquoted(lines[i]));
    if (!t.isEmpty()) {
        if (colon(t.back()) && is_attribution(t)) return QuoteStart{QuoteStart::Kind::Attribution, 1};
        if (is_marker(t)) return QuoteStart{QuoteStart::Kind::Marker, marker_lines(lines, i, depth)};
        // A field's label is short: its colon comes early in the line.
        const bool labelled = t.left(kLabelReach).contains(u':') || t.left(kLabelReach).contains(u'\xFF1A');
        if (labelled &&
            ((depth == 0 && is_from_address_line(trimmed(lines[i]))) || is_header_block(lines, i, depth, t)))
            return QuoteStart{QuoteStart::Kind::HeaderBlock, field_block_lines(lines, i, depth)};
        // An attribution wrapped over two lines; the second alone would start there.
        if (i + 1 < lines.size()) {
            const std::optional<QStringView> next = text_at_depth(lines, i + 1, depth);
            if (next && !next->isEmpty() && colon(next->back()) && !is_attribution(*next) &&
                is_attribution(t.toString() + u' ' + next->toString()))
                return QuoteStart{QuoteStart::Kind::Attribution, 2};
        }
    }
    if (depth > 0 && (i == 0 || quote_depth(lines[i - 1]) < depth)) return QuoteStart{};
    return std::nullopt;
}

std::vector<QStringView> split_lines(QStringView text) {
    std::vector<QStringView> lines;
    lines.reserve(size_t(text.count(u'\n')) + 1);  // a large body's lines, without regrowing
    qsizetype from = 0;
    for (;;) {
        const qsizetype nl = text.indexOf(u'\n', from);
        lines.push_back(text.mid(from, (nl < 0 ? text.size() : nl) - from));
        if (nl < 0) break;
        from = nl + 1;
    }
    return lines;
}

}  // namespace papyra
