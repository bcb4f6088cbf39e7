#include "convert/attachments.h"

#include "attach/attachment.h"
#include "attach/kind.h"
#include "attach/runner.h"
#include "attach/text_tools.h"
#include "mime/header_text.h"

#include <algorithm>

namespace papyra {

AttachmentBudget::AttachmentBudget(bool read, std::int64_t per_attachment)
    : read_(read), per_attachment_(qsizetype(std::max<std::int64_t>(1, per_attachment))) {}

QString AttachmentBudget::section(const AttachedPart& part, int depth) {
    if (!read_ || reads_left_ <= 0) return {};
    std::optional<AttachmentText> text;
    if (const auto it = prepared_.find(&part); it != prepared_.end()) text = it->second;
    else if (attach::needs_helper(part)) text = attach::read_in_helper({&part}, per_attachment_).front();
    else text = read_attachment(part, read_budget_);
    if (!text) return {};
    --reads_left_;
    if (!text->uids.isEmpty()) {
        bool all_seen = true;
        for (const QString& uid : text->uids) all_seen = all_seen && uids_.contains(uid);
        if (all_seen) return {};
        for (const QString& uid : text->uids) uids_.insert(uid);
    }
    const int level = std::min(depth + 2, 6);
    const QString name = one_line(part.name);
    QString markdown = attach::headings_below(text->markdown, std::min(level + 1, 6));
    qsizetype left_out = 0;
    QString kept = attach::cut_at_boundary(markdown, std::min(per_attachment_, chars_left_), left_out);
    chars_left_ -= kept.size();
    if (left_out > 0) {
        kept = attach::with_fences_closed(kept);
        if (!kept.isEmpty()) kept += QStringLiteral("\n\n");
        kept += QStringLiteral("*%1 more characters of `%2` left out.*").arg(left_out).arg(name);
    }
    if (!text->note.isEmpty()) kept += QStringLiteral("\n\n") + text->note;
    return QString(level, u'#') + QStringLiteral(" Attachment: ") + name + QStringLiteral("\n\n") +
           text->description + QStringLiteral("\n\n") + kept;
}

namespace {

// Helper parts in the order section() meets them, among the first parts it
// would read: a part past the message's count of reads is never read.
void collect(const std::vector<Section>& sections, int& reads_left, std::vector<const AttachedPart*>& out) {
    for (const Section& s : sections) {
        if (s.kind == Section::Kind::Message || s.kind == Section::Kind::Headers)
            collect(s.message.sections, reads_left, out);
        if (s.kind != Section::Kind::Attachment || reads_left <= 0) continue;
        if (attach::needs_helper(s.part)) {
            out.push_back(&s.part);
            --reads_left;
        } else if (attach::kind_of(s.part.content_type, s.part.name, s.part.data) != attach::Kind::None) {
            --reads_left;
        }
    }
}

}  // namespace

void AttachmentBudget::prepare(const std::vector<Section>& sections) {
    if (!read_) return;
    int reads_left = reads_left_;
    std::vector<const AttachedPart*> parts;
    collect(sections, reads_left, parts);
    if (parts.empty()) return;  // no helper is started for a message that needs none
    std::vector<std::optional<AttachmentText>> texts = attach::read_in_helper(parts, per_attachment_);
    for (std::size_t i = 0; i < parts.size(); ++i) prepared_[parts[i]] = std::move(texts[i]);
}

}  // namespace papyra
