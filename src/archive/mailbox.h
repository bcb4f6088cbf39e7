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
    bool fill();
    qsizetype line_end(qsizetype from);

    QFile file_;
    QString path_;
    QByteArray buffer_;  // read ahead in large blocks; what is before pos_ is done
    qsizetype pos_ = 0;
    bool eof_ = false;
    bool started_ = false;
};

}  // namespace papyra
