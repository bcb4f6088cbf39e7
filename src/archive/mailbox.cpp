#include "archive/mailbox.h"

#include "base/error.h"
#include "base/files.h"

namespace papyra {
namespace {

bool separator(const QByteArray& line) { return line.startsWith("From "); }

// ">From ", ">>From ", ...: one ">" less.
void unquote(QByteArray& line) {
    qsizetype i = 0;
    while (i < line.size() && line.at(i) == '>') ++i;
    if (i > 0 && line.mid(i, 5) == "From ") line.remove(0, 1);
}

}  // namespace

MboxReader::MboxReader(const QString& path) : file_(path), path_(path) {
    if (!file_.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: cannot read: %2").arg(readable(path), file_.errorString()));
}

std::optional<QByteArray> MboxReader::next() {
    for (;;) {
        QByteArray message;
        bool started = started_;  // the last call ended on this message's "From " line
        started_ = false;
        while (!file_.atEnd()) {
            QByteArray line = file_.readLine();
            if (line.isEmpty() && file_.error() != QFileDevice::NoError)
                throw Error(QStringLiteral("%1: cannot read: %2").arg(readable(path_), file_.errorString()));
            const bool first = first_line_;
            first_line_ = false;
            if (separator(line)) {
                if (started) {
                    started_ = true;  // it begins the next message
                    break;
                }
                started = true;
                continue;
            }
            // A file that does not begin with a "From " line is one message.
            if (!started && first) started = true;
            if (!started) continue;
            unquote(line);
            message += line;
        }
        if (!started) return std::nullopt;
        // The empty line before the next "From " line belongs to the box.
        if (message.endsWith("\r\n\r\n")) message.chop(2);
        else if (message.endsWith("\n\n")) message.chop(1);
        if (!message.trimmed().isEmpty()) return message;
        if (!started_ && file_.atEnd()) return std::nullopt;
    }
}

qint64 MboxReader::count(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    qint64 n = 0;
    bool first_line = true, any_separator = false;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        if (separator(line)) {
            ++n;
            any_separator = true;
        } else if (first_line) {
            n = 1;  // no separator first: read as one message
        }
        first_line = false;
    }
    return any_separator || n > 0 ? n : 0;
}

}  // namespace papyra
