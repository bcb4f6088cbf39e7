#pragma once
// One .eml file to the converted-message document: the header block, then the
// chosen body (plain text before HTML, unless the plain part of an alternative
// says other words than its HTML shows) cleaned of noise, with invisible
// characters removed and no live Markdown left in mail text. Writes nothing.
#include "mime/message.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace papyra {

struct ParsedMessage {
    QString markdown;
    QString subject;  // "(no subject)" without a Subject header
    QString date;     // the Date value as the document shows it; empty when absent
    std::vector<Attachment> attachments;
};

// Throws Error naming the file on a failure to read or convert it.
ParsedMessage parse_eml(const QString& filepath);
// The same, on bytes already read; `name` is used in error messages only.
ParsedMessage parse_eml_bytes(const QByteArray& bytes, const QString& name);

}  // namespace papyra
