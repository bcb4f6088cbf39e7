#include "mime/header_text.h"

#include "mime/charset.h"
#include "mime/gmime_support.h"
#include "base/text_classes.h"

#include <QRegularExpression>

#include <cstring>
#include <gmime/gmime.h>

namespace papyra {
namespace {

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

// Folding is CRLF followed by white space; the line break goes, the blank stays.
QByteArray unfold(const QByteArray& raw) {
    if (!raw.contains('\r') && !raw.contains('\n')) return raw;  // shared, not copied
    QByteArray out;
    out.reserve(raw.size());
    for (char c : raw)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

QByteArray decode_q(const QByteArray& text) {
    QByteArray out;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '_') out += ' ';
        else if (c == '=' && i + 2 < text.size() + 0 && hex_value(text.at(i + 1)) >= 0 &&
                 hex_value(text.at(i + 2)) >= 0) {
            out += char(hex_value(text.at(i + 1)) * 16 + hex_value(text.at(i + 2)));
            i += 2;
        } else out += c;
    }
    return out;
}

QByteArray decode_b(const QByteArray& text) {
    // Lenient: stray characters and missing padding are common in real mail.
    return QByteArray::fromBase64(text, QByteArray::Base64Encoding);
}

struct EncodedWord {
    qsizetype start = -1, end = -1;  // [start, end) in the raw text
    QByteArray charset;
    QByteArray bytes;
};

// The encoded words of one header value, in order. Asked with positions that
// never go back, it reads the value once: the next "?" and "?=" found are kept
// and reused by the later candidates, and so is the last word found, so a
// value of openers that never close costs its length, not its length squared.
class WordScanner {
public:
    explicit WordScanner(const QByteArray& s) : s_(s) {}

    // The next "=?charset?B|Q?text?=" at or after `from`.
    EncodedWord next(qsizetype from) {
        if (from >= asked_ && from <= found_.start) return found_;
        if (none_from_ >= 0 && from >= none_from_) return {};
        if (from < asked_) question_ = close_ = -2;  // the kept answers hold only going forward
        asked_ = from;
        found_ = scan(from);
        if (found_.start < 0) none_from_ = from;
        return found_;
    }

private:
    // The first of `needle` at or after `from`, from the kept answer when it still holds.
    static qsizetype first_at(const QByteArray& s, const char* needle, qsizetype from, qsizetype& kept) {
        if (kept == -2 || (kept >= 0 && kept < from)) kept = s.indexOf(needle, from);
        return kept;
    }

    EncodedWord scan(qsizetype from) {
        for (qsizetype i = s_.indexOf("=?", from); i >= 0; i = s_.indexOf("=?", i + 2)) {
            // A kept "?" before i + 2 is stale; -1 (none left) stays true for every later i.
            if (question_ >= 0 && question_ < i + 2) question_ = -2;
            const qsizetype q1 = first_at(s_, "?", i + 2, question_);
            if (q1 < 0) return {};
            if (q1 + 2 >= s_.size() || s_.at(q1 + 2) != '?') continue;
            const char enc = s_.at(q1 + 1);
            if (enc != 'b' && enc != 'B' && enc != 'q' && enc != 'Q') continue;
            if (close_ >= 0 && close_ < q1 + 3) close_ = -2;
            const qsizetype close = first_at(s_, "?=", q1 + 3, close_);
            if (close < 0) return {};
            QByteArray charset = s_.mid(i + 2, q1 - i - 2);
            if (charset.isEmpty() || charset.contains(' ')) continue;
            if (const qsizetype star = charset.indexOf('*'); star >= 0)
                charset.truncate(star);  // RFC 2231 language
            const QByteArray payload = s_.mid(q1 + 3, close - q1 - 3);
            EncodedWord w;
            w.start = i;
            w.end = close + 2;
            w.charset = charset.toLower();
            w.bytes = (enc == 'b' || enc == 'B') ? decode_b(payload) : decode_q(payload);
            return w;
        }
        return {};
    }

    const QByteArray& s_;
    qsizetype asked_ = -1;                  // the position last asked about
    EncodedWord found_;                     // and the word found from there (start -1: none)
    qsizetype none_from_ = -1;              // no word at or after this position
    qsizetype question_ = -2, close_ = -2;  // kept search results; -2: nothing kept
};

bool only_wsp(const QByteArray& s, qsizetype a, qsizetype b) {
    for (qsizetype i = a; i < b; ++i)
        if (!is_wsp(s.at(i))) return false;
    return true;
}

// The encoded word `w` and the words adjacent to it (only white space
// between), decoded; `end` is set after the last. Each word is undone on its
// own; the bytes of adjacent words in one charset are then decoded together,
// so a character split across two words survives.
QString decode_word_run(const QByteArray& s, WordScanner& words, EncodedWord w, qsizetype* end) {
    QString out;
    QByteArray pending = w.bytes, charset = w.charset;
    for (;;) {
        *end = w.end;
        w = words.next(*end);
        if (w.start < 0 || !only_wsp(s, *end, w.start)) break;
        // A stateful charset's word ends in its initial state; joined to the
        // next, the two shifts in a row read as an error.
        if (w.charset != charset || charset.startsWith("iso-2022")) {
            out += decode_charset(pending, charset);
            pending.clear();
            charset = w.charset;
        }
        pending += w.bytes;
    }
    return out + decode_charset(pending, charset);
}

// An address header with its encoded words decoded before the address parser
// reads it: a word in a phrase becomes a quoted string, so that ":" or ")"
// decoded from it is text of the display name, never syntax.
QByteArray words_decoded(const QByteArray& s) {
    if (!s.contains("=?")) return s;
    QByteArray out;
    out.reserve(s.size() + 16);
    WordScanner words(s);
    enum { Phrase, Quoted, Comment } state = Phrase;
    int depth = 0;
    for (qsizetype i = 0; i < s.size();) {
        const char c = s.at(i);
        if (c == '\\' && state != Phrase && i + 1 < s.size()) {
            out += s.mid(i, 2);
            i += 2;
            continue;
        }
        if (c == '=' && i + 1 < s.size() && s.at(i + 1) == '?') {
            const EncodedWord w = words.next(i);
            if (w.start == i) {
                QByteArray text = one_line(decode_word_run(s, words, w, &i)).toUtf8();
                const char* to_escape = state == Comment ? "\\()" : "\\\"";
                QByteArray escaped;
                for (char t : std::as_const(text)) {
                    if (std::strchr(to_escape, t)) escaped += '\\';
                    escaped += t;
                }
                // A word that holds a whole quoted string is one already.
                const QByteArray trimmed = text.trimmed();
                const bool quoted = trimmed.size() >= 2 && trimmed.startsWith('"') && trimmed.endsWith('"');
                out += state != Phrase ? escaped : quoted ? trimmed : '"' + escaped + '"';
                continue;
            }
        }
        if (state == Phrase && c == '"') state = Quoted;
        // The end of a quoted string and of the outermost comment both lead back to the phrase.
        else if (state == Quoted && c == '"') state = Phrase;  // NOLINT(bugprone-branch-clone)
        else if (state != Quoted && c == '(') {
            state = Comment;
            ++depth;
        } else if (state == Comment && c == ')' && --depth == 0) state = Phrase;
        out += c;
        ++i;
    }
    return out;
}

// A single address written without display name, angle brackets or comment.
bool bare_address(const QByteArray& value) {
    for (char c : value)
        if (c == '<' || c == ',' || c == ';' || c == '(' || c == '"' || c == ':') return false;
    return value.contains('@');
}

}  // namespace

QString decode_unstructured(const QByteArray& raw) {
    const QByteArray s = unfold(raw);
    qsizetype pos = 0;
    while (pos < s.size() && is_wsp(s.at(pos))) ++pos;
    QString out;
    WordScanner words(s);
    for (EncodedWord w = words.next(pos); w.start >= 0; w = words.next(pos)) {
        out += decode_utf8_lossy(QByteArray::fromRawData(s.constData() + pos, w.start - pos));
        out += decode_word_run(s, words, w, &pos);
    }
    out += decode_utf8_lossy(QByteArray::fromRawData(s.constData() + pos, s.size() - pos));
    return one_line(std::move(out));
}

QString decode_addresses(const QByteArray& raw, GMimeParserOptions* options) {
    ensure_gmime();
    const QByteArray value = words_decoded(unfold(raw));
    GObjectPtr<InternetAddressList> list(internet_address_list_parse(options, value.constData()));
    const int n = list ? internet_address_list_length(list.get()) : 0;
    if (n == 0) return text::trim(decode_unstructured(raw));
    if (n == 1 && bare_address(value)) {
        // A lone address keeps what it says even where it breaks the syntax
        // ("a!b@c@d"): the parser would keep only a part of it.
        InternetAddress* only = internet_address_list_get_address(list.get(), 0);
        if (INTERNET_ADDRESS_IS_MAILBOX(only)) return text::trim(decode_unstructured(raw));
    }

    auto render = [](InternetAddress* ia, auto& self) -> QString {
        QString name = text::trim(QString::fromUtf8(internet_address_get_name(ia)));
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia));
            QStringList parts;
            for (int i = 0; members && i < internet_address_list_length(members); ++i)
                parts << self(internet_address_list_get_address(members, i), self);
            // A group of no one ("undisclosed-recipients:;", or a name that
            // has no address) is shown by its name alone.
            if (parts.isEmpty() && !name.isEmpty()) return name;
            return name + QStringLiteral(":") +
                   (parts.isEmpty() ? QString() : QStringLiteral(" ") + parts.join(QStringLiteral(", "))) +
                   QStringLiteral(";");
        }
        QString addr = QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)));
        if (name.isEmpty()) return addr;
        static const QRegularExpression needs_quotes(QStringLiteral("[,;:<>@\"()\\[\\]\\\\]"));
        QString shown = name;
        if (shown.contains(needs_quotes)) {
            shown.replace(QLatin1String("\\"), QLatin1String("\\\\"));
            shown.replace(QLatin1String("\""), QLatin1String("\\\""));
            shown = QStringLiteral("\"%1\"").arg(shown);
        }
        return addr.isEmpty() ? shown : QStringLiteral("%1 <%2>").arg(shown, addr);
    };
    QStringList parts;
    for (int i = 0; i < n; ++i) parts << render(internet_address_list_get_address(list.get(), i), render);
    return one_line(parts.join(QStringLiteral(", ")));
}

}  // namespace papyra
