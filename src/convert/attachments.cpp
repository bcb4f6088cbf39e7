/*
 * Turns a message's attachments into Markdown sections while one AttachmentBudget keeps account of
 * reads, characters, files met and invitations shown. section() checks the budget and the files
 * already met, reads the part, then fits its text to the caps. Call it in document order, because
 * a repeated file is answered with a pointer to the section above. left_out() reports what has
 * been passed over so far, so it belongs after the last section().
 */
#include "convert/attachments.h"

#include "attach/attachment.h"
#include "attach/kind.h"
#include "attach/runner.h"
#include "attach/text_tools.h"
#include "base/names.h"

#include <QCryptographicHash>

#include <algorithm>

namespace papyra {

namespace {

// One file by its name and bytes.
QByteArray file_key(const AttachedPart& part) {
    // The hash has a fixed length, so the name and the content cannot run into each other in the
    // key.
    return part.name.toUtf8() + '\0' + QCryptographicHash::hash(part.data, QCryptographicHash::Sha256);
}

}  // namespace

AttachmentBudget::AttachmentBudget(bool read, std::int64_t per_attachment)
    : read_(read), per_attachment_(qsizetype(std::max<std::int64_t>(1, per_attachment))) {}

QString AttachmentBudget::section(const AttachedPart& part, int depth) {
    if (!read_) return {};
    // With no reads left, a part is judged by its kind alone and its name noted for left_out().
    if (reads_left_ <= 0) {
        if (attach::needs_helper(part) ||
            attach::kind_of(part.content_type, part.name, part.data) != attach::Kind::None)
            unread_ << part.name;
        return {};
    }
    // The message's own attachments (depth 0) get level 2; 6 is the deepest heading Markdown has.
    const int level = std::min(depth + 2, 6);
    const QByteArray key = file_key(part);
    if (const auto it = met_.find(key); it != met_.end()) {
        // Read once already, without text; or an invitation, which is one event however often sent.
        if (!it->second || attach::kind_of(part.content_type, part.name, part.data) == attach::Kind::Calendar)
            return {};
        return QString(level, u'#') + QStringLiteral(" Attachment: ") + printed_name(part.name) +
               QStringLiteral("\n\n*The same file as %1 above: its text stands there.*")
                   .arg(printed_name(part.name));
    }
    // Set before reading, so that each early return below leaves the file marked as met without a
    // section, and a second copy is not read again.
    met_[key] = false;
    std::optional<AttachmentText> text = attach::needs_helper(part) ? helper_.read(part, per_attachment_)
                                                                    : read_attachment(part, read_budget_);
    if (!text) return {};
    --reads_left_;
    if (!text->uids.isEmpty()) {
        // Dropped only when every uid was shown before; a single new one keeps the whole section.
        bool all_seen = true;
        for (const QString& uid : text->uids) all_seen = all_seen && uids_.contains(uid);
        if (all_seen) return {};
        for (const QString& uid : text->uids) uids_.insert(uid);
    }
    met_[key] = true;
    const QString name = printed_name(part.name);
    QString markdown = attach::headings_below(text->markdown, std::min(level + 1, 6));
    qsizetype left_out = 0;
    // The smaller cap wins: once 100000 of the 150000 characters are used, the next attachment is
    // cut at 50000 even if per_attachment_ is larger.
    QString kept = attach::cut_at_boundary(markdown, std::min(per_attachment_, chars_left_), left_out);
    chars_left_ -= kept.size();
    if (left_out > 0) {
        // The cut may fall inside a fenced code block, which would otherwise swallow the note and
        // whatever follows.
        kept = attach::with_fences_closed(kept);
        if (!kept.isEmpty()) kept += QStringLiteral("\n\n");
        kept += QStringLiteral("*%1 more characters of %2 left out.*").arg(left_out).arg(name);
    }
    if (!text->note.isEmpty()) kept += QStringLiteral("\n\n") + text->note;
    return QString(level, u'#') + QStringLiteral(" Attachment: ") + name + QStringLiteral("\n\n") +
           text->description + QStringLiteral("\n\n") + kept;
}

QStringList AttachmentBudget::left_out() const {
    if (unread_.isEmpty()) return {};
    constexpr qsizetype kNamed = 20;
    QStringList names;
    for (qsizetype i = 0; i < unread_.size() && i < kNamed; ++i) names << printed_name(unread_[i]);
    QString line = QStringLiteral("the text of %1 %2 past the first %3 (")
                       .arg(
                           QString::number(unread_.size()),
                           unread_.size() == 1 ? QStringLiteral("attachment") : QStringLiteral("attachments"),
                           QString::number(kMessageAttachmentsRead)) +
                   names.join(QStringLiteral(", "));
    // With 23 names unread, 20 are printed, followed by "and 3 more".
    if (unread_.size() > kNamed) line += QStringLiteral(" and %1 more").arg(unread_.size() - kNamed);
    return {line + u')'};
}

}  // namespace papyra
