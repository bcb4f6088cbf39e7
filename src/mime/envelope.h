#pragma once
// The values that tell one message from another, read from its header block
// alone (the body is never parsed): the fields as the document shows them,
// and the identifiers that name it and the messages it answers. An Outlook
// .msg is read through the MIME form it stands for.
#include "mime/message.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace papyra {

struct Envelope {
    MessageFields fields;    // decoded exactly as the converter decodes them
    QString message_id;      // without the angle brackets; empty when none
    QString in_reply_to;     // the first identifier it names, likewise
    QStringList references;  // in the order written
};

// Nothing when the bytes hold no header block (empty, binary, or a .msg that
// cannot be read).
std::optional<Envelope> read_envelope(const QByteArray& bytes);

}  // namespace papyra
