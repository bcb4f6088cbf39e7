#include "convert/blobs.h"

#include "base/names.h"
#include "mime/uudecode.h"

#include <QRegularExpression>

#include <algorithm>

namespace papyra {
namespace {

// Fewer lines of base64 than this are left as text: a short run may be a
// key or a token the reader is meant to see.
constexpr qsizetype kRunLines = 20;
// Shorter lines are no encoded data but words, numbers or identifiers.
constexpr qsizetype kRunWidth = 40;

std::vector<QStringView> split_lines(const QString& body) {
    std::vector<QStringView> lines;
    const QStringView text(body);
    for (qsizetype from = 0;;) {
        const qsizetype nl = text.indexOf(u'\n', from);
        lines.push_back(text.mid(from, (nl < 0 ? text.size() : nl) - from));
        if (nl < 0) break;
        from = nl + 1;
    }
    return lines;
}

QStringView trim_end(QStringView s) {
    while (!s.isEmpty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) s.chop(1);
    return s;
}

bool base64_char(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/';
}

// A line of base64 without padding.
bool base64_line(QStringView s) {
    for (QChar c : s)
        if (!base64_char(c)) return false;
    return !s.isEmpty();
}

// The last line of a run: base64 ending in at most two "=".
bool base64_last_line(QStringView s) {
    qsizetype n = s.size();
    for (int pad = 0; pad < 2 && n > 0 && s[n - 1] == u'='; ++pad) --n;
    return n > 0 && base64_line(s.left(n));
}

struct Found {
    qsizetype end = 0;      // the line after the encoded file
    qsizetype scanned = 0;  // lines before this one need no second look
    Attachment file;
};

// A uuencoded file starting at line `i`, or nothing (end 0).
Found uuencoded_at(const std::vector<QStringView>& lines, qsizetype i) {
    static const QRegularExpression begin(QStringLiteral("^begin [0-7]{3,4} (.*\\S)\\s*$"));
    const QRegularExpressionMatch m = begin.match(lines[size_t(i)].toString());
    if (!m.hasMatch()) return {};
    Found f;
    f.file.filename = m.captured(1);
    bool ended = false;  // the line of length zero has been read
    for (qsizetype j = i + 1; j < qsizetype(lines.size()); ++j) {
        const QStringView line = trim_end(lines[size_t(j)]);
        if (line == QLatin1String("end")) {
            if (f.file.data.isEmpty() && !ended) return {};
            f.end = j + 1;
            return f;
        }
        if (ended) return {};
        if (line.isEmpty() || line == QLatin1String("`")) {  // the line of length zero
            ended = true;
            continue;
        }
        if (!uudecode_line(line, f.file.data)) return {};
    }
    return {};
}

// A run of base64 lines starting at line `i`, or nothing (end 0).
Found base64_run_at(const std::vector<QStringView>& lines, qsizetype i) {
    const QStringView first = trim_end(lines[size_t(i)]);
    const qsizetype width = first.size();
    if (width < kRunWidth || !base64_line(first)) return {};
    qsizetype j = i + 1;
    while (j < qsizetype(lines.size())) {
        const QStringView line = trim_end(lines[size_t(j)]);
        if (line.size() != width || !base64_line(line)) break;
        ++j;
    }
    if (j < qsizetype(lines.size())) {
        const QStringView last = trim_end(lines[size_t(j)]);
        if (last.size() <= width && base64_last_line(last)) ++j;
    }
    Found f;
    f.scanned = j;  // a run that is no file has no file inside it either
    if (j - i < kRunLines) return f;
    bool upper = false, lower = false, digit = false;
    QByteArray encoded;
    encoded.reserve((j - i) * width);
    for (qsizetype k = i; k < j; ++k)
        for (QChar c : trim_end(lines[size_t(k)])) {
            upper |= c.unicode() >= 'A' && c.unicode() <= 'Z';
            lower |= c.unicode() >= 'a' && c.unicode() <= 'z';
            digit |= c.unicode() >= '0' && c.unicode() <= '9';
            encoded += char(c.unicode());
        }
    if (!upper || !lower || !digit) return f;  // hex digits or words, not base64
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return f;
    f.end = j;
    f.file.data = *decoded;
    return f;
}

}  // namespace

QString attachment_line(const QString& filename) {
    return QStringLiteral("**Attachment:** ") + printed_name(filename);
}

void take_encoded_files(QString& body, std::vector<Attachment>& attachments) {
    if (!body.contains(QLatin1String("begin ")) && body.size() < kRunLines * kRunWidth) return;
    const std::vector<QStringView> lines = split_lines(body);
    QString out;
    bool changed = false, framed = false;
    int inline_number = 0;
    qsizetype copied = 0;  // lines before this one are in `out` (once changed)
    for (qsizetype i = 0; i < qsizetype(lines.size());) {
        const QStringView line = lines[size_t(i)];
        if (line.startsWith(QLatin1String("-----BEGIN"))) framed = true;
        else if (line.startsWith(QLatin1String("-----END"))) framed = false;
        Found f;
        if (!framed) {
            if (line.startsWith(QLatin1String("begin "))) f = uuencoded_at(lines, i);
            else if (line.size() >= kRunWidth) f = base64_run_at(lines, i);
        }
        if (f.end == 0) {
            i = std::max(i + 1, f.scanned);
            continue;
        }
        if (!changed) {
            out.reserve(body.size());
            changed = true;
        }
        for (; copied < i; ++copied) {
            out += lines[size_t(copied)];
            out += u'\n';
        }
        if (f.file.filename.isEmpty()) f.file.filename = QStringLiteral("inline-%1").arg(++inline_number);
        out += attachment_line(f.file.filename);
        if (f.end < qsizetype(lines.size())) out += u'\n';
        attachments.push_back(std::move(f.file));
        i = copied = f.end;
    }
    if (!changed) return;
    for (; copied < qsizetype(lines.size()); ++copied) {
        out += lines[size_t(copied)];
        if (copied + 1 < qsizetype(lines.size())) out += u'\n';
    }
    body = std::move(out);
}

}  // namespace papyra
