#include "archive/mailbox.h"

#include "base/error.h"
#include "base/files.h"

#include <algorithm>

namespace papyra {
namespace {

constexpr qint64 kBlock = 4 << 20;
constexpr QByteArrayView kSeparator("\nFrom ");

// ">From ", ">>From ", ... at the start of a line lose one ">".
void unquote(QByteArray& message) {
    if (!message.contains(">From ")) return;  // most messages hold none
    QByteArray out;
    out.reserve(message.size());
    qsizetype at = 0;
    while (at < message.size()) {
        qsizetype end = message.indexOf('\n', at);
        end = end < 0 ? message.size() : end + 1;
        const QByteArrayView line(message.constData() + at, end - at);
        qsizetype quotes = 0;
        while (quotes < line.size() && line.at(quotes) == '>') ++quotes;
        if (quotes > 0 && line.sliced(quotes).startsWith("From ")) out += line.sliced(1);
        else out += line;
        at = end;
    }
    message = std::move(out);
}

}  // namespace

MboxReader::MboxReader(const QString& path) : file_(path), path_(path) {
    if (!file_.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: cannot read: %2").arg(readable(path), file_.errorString()));
}

bool MboxReader::fill() {
    if (eof_) return false;
    if (pos_ > 0) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    const qsizetype had = buffer_.size();
    buffer_.resize(had + kBlock);
    const qint64 got = file_.read(buffer_.data() + had, kBlock);
    if (got < 0) throw Error(QStringLiteral("%1: cannot read: %2").arg(readable(path_), file_.errorString()));
    buffer_.resize(had + got);
    if (got == 0) eof_ = true;
    return got > 0;
}

// The end of the line that starts at `from` (after its line feed), reading
// on as needed; the buffer's end at the end of the file.
qsizetype MboxReader::line_end(qsizetype from) {
    for (;;) {
        const qsizetype nl = buffer_.indexOf('\n', from);
        if (nl >= 0) return nl + 1;
        const qsizetype offset = from - pos_;
        if (!fill()) return buffer_.size();
        from = pos_ + offset;
    }
}

std::optional<QByteArray> MboxReader::next() {
    for (;;) {
        if (!started_) {
            started_ = true;
            while (buffer_.size() - pos_ < 5 && fill()) {}
            // A file that does not begin with a "From " line is one message
            // up to its first separator.
            if (QByteArrayView(buffer_).sliced(pos_).startsWith("From ")) pos_ = line_end(pos_);
        }
        if (pos_ >= buffer_.size() && !fill()) return std::nullopt;
        // The next separator: a line feed, then "From " (after CR LF too).
        qsizetype scan = pos_;
        qsizetype sep = -1;
        for (;;) {
            sep = QByteArrayView(buffer_).indexOf(kSeparator, scan);
            if (sep >= 0) break;
            const qsizetype offset = std::max<qsizetype>(pos_, buffer_.size() - kSeparator.size()) - pos_;
            if (!fill()) break;
            scan = pos_ + offset;
        }
        QByteArray message;
        if (sep < 0) {
            message = buffer_.mid(pos_);
            pos_ = buffer_.size();
        } else {
            message = buffer_.mid(pos_, sep + 1 - pos_);
            pos_ = line_end(sep + 1);  // past the separator line
        }
        // The empty line before the next "From " line belongs to the box.
        if (message.endsWith("\r\n\r\n")) message.chop(2);
        else if (message.endsWith("\n\n")) message.chop(1);
        unquote(message);
        if (!message.trimmed().isEmpty()) return message;
        if (sep < 0) return std::nullopt;
    }
}

qint64 MboxReader::count(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    qint64 n = 0;
    QByteArray block;
    QByteArray carry;  // the last bytes of the block before, for a separator across two
    bool first = true;
    for (;;) {
        block = carry + f.read(kBlock);
        if (block.size() <= carry.size()) break;
        if (first) {
            first = false;
            // A separator first, or any text that is one message by itself.
            if (!block.startsWith("From ") && !block.trimmed().isEmpty()) ++n;
            if (block.startsWith("From ")) ++n;
        }
        for (qsizetype at = QByteArrayView(block).indexOf(kSeparator); at >= 0;
             at = QByteArrayView(block).indexOf(kSeparator, at + 1))
            ++n;
        carry = block.right(kSeparator.size() - 1);
    }
    return n;
}

}  // namespace papyra
