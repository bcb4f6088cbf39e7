#pragma once
// Reading one message: its header values as one line of decoded text each,
// its body part's text (plain text before HTML), and its attachments. What
// becomes of them in a document is the converter's business, not this room's.
#include <QByteArray>
#include <QString>
#include <vector>

namespace papyra {

struct Attachment {
    QString filename;  // as the message names it, decoded and trimmed
    QByteArray data;   // decoded content; text parts as UTF-8
};

struct MessageFields {
    QString subject = QStringLiteral("(no subject)");  // without a Subject header
    QString from, to, cc, date;                          // empty when absent
};

struct MessageContent {
    MessageFields fields;
    QString body;               // the body part's decoded text; empty when none
    bool body_is_html = false;  // the body part is exactly text/html
    QString encrypted_with;     // "S/MIME" or "PGP" when there is no body because it is encrypted
    std::vector<Attachment> attachments;
};

// Throws Error naming `name` when the bytes are no message at all (empty, or
// binary without a header block). A text without a header block is all body.
MessageContent read_message(const QByteArray& bytes, const QString& name);

}  // namespace papyra
