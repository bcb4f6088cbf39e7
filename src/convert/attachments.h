#pragma once
// Attachment sections in the document: each readable attachment's text under
// its own heading, within the caps for one attachment and for the message.
#include "attach/attachment.h"
#include "attach/budget.h"
#include "mime/message.h"

#include <QSet>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

namespace papyra {

constexpr qsizetype kMessageAttachmentChars = 150000;  // all attachments' text in one document
constexpr int kMessageAttachmentsRead = 50;

// What is left to spend on one message's attachments, and the invitations
// already shown (an inline invitation and the .ics beside it are one).
class AttachmentBudget {
public:
    // `per_attachment` characters at most for each; `read` false gives no
    // attachment sections at all.
    AttachmentBudget(bool read, std::int64_t per_attachment);

    // The section for `part` at nesting `depth` (0: the message itself), or an
    // empty string when it has no text or reading is off.
    QString section(const AttachedPart& part, int depth);

    // Reads, before any section is written, every part of the message (those
    // of enclosed messages included) that the helper program reads, with one
    // helper for them all; section() then takes the text read here.
    void prepare(const std::vector<Section>& sections);

    // What the reading of this message has spent so far.
    const attach::ReadBudget& spent() const { return read_budget_; }

private:
    bool read_;
    qsizetype per_attachment_;
    qsizetype chars_left_ = kMessageAttachmentChars;
    int reads_left_ = kMessageAttachmentsRead;
    QSet<QString> uids_;
    std::map<const AttachedPart*, std::optional<AttachmentText>> prepared_;
    attach::ReadBudget read_budget_;  // one account for all the reading of this message
};

}  // namespace papyra
