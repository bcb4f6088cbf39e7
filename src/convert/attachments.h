#pragma once
// Attachment sections in the document: each readable attachment's text under
// its own heading, within the caps for one attachment and for the message.
#include "attach/attachment.h"
#include "attach/budget.h"
#include "attach/runner.h"
#include "mime/message.h"

#include <QSet>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

namespace papyra {

constexpr qsizetype kMessageAttachmentChars = 150000;  // all attachments' text in one document
constexpr int kMessageAttachmentsRead = 50;

// What is left to spend on one message's attachments, the invitations
// already shown (an inline invitation and the .ics beside it are one), and
// the files already read: the same file (same name, same bytes) in the
// message and in its winmail.dat or an enclosure is read once, and its later
// places point to the first. The files a document library reads go to one
// helper for the whole message, started when the first of them is reached.
class AttachmentBudget {
public:
    // `per_attachment` characters at most for each; `read` false gives no
    // attachment sections at all.
    AttachmentBudget(bool read, std::int64_t per_attachment);

    // The section for `part` at nesting `depth` (0: the message itself), or an
    // empty string when it has no text or reading is off.
    QString section(const AttachedPart& part, int depth);

    // What the count of reads left out, in words for the header block; none
    // when every attachment with text was read.
    QStringList left_out() const;

    // What the reading of this message has spent so far.
    const attach::ReadBudget& spent() const { return read_budget_; }

private:
    bool read_;
    qsizetype per_attachment_;
    qsizetype chars_left_ = kMessageAttachmentChars;
    int reads_left_ = kMessageAttachmentsRead;
    QSet<QString> uids_;
    QStringList unread_;              // names of attachments with text past the count of reads
    std::map<QByteArray, bool> met_;  // name and bytes of each file met: whether it got a section
    attach::ReadBudget read_budget_;  // one account for all the reading of this message
    attach::HelperSession helper_{read_budget_};
};

}  // namespace papyra
