#pragma once
// Reading the messages out of an mbox file, one at a time, without holding
// the whole file: a message starts at each line that begins "From " (the
// mboxrd reading: a body line that began so was written ">From "), whose
// own ">From " lines lose one ">"; CR LF line ends are kept as they are, and
// Content-Length fields are ignored.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

namespace papyra {

class MboxReader {
public:
    // Throws Error when the file cannot be opened.
    explicit MboxReader(const QString& path);
    // The next message's bytes, or nothing at the end. Throws Error on a read failure.
    std::optional<QByteArray> next();
    // How many messages the file holds (reads it through once more).
    static qint64 count(const QString& path);

private:
    QFile file_;
    QString path_;
    bool started_ = false;  // the last message ended at the next one's "From " line
    bool first_line_ = true;
};

}  // namespace papyra
