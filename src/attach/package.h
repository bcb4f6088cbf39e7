#pragma once
// Office files and ZIP archives to Markdown: the reader the kind names, over
// the bytes of the attachment itself and nothing else.
#include "attach/attachment.h"
#include "attach/kind.h"

namespace papyra::attach {

// Files shown in a ZIP's table at most, and documents inside it read.
constexpr int kZipMaxListed = 500;
constexpr int kZipMaxDocuments = 20;
// A ZIP inside a ZIP is opened; one inside that is only listed.
constexpr int kZipMaxDepth = 1;

bool is_package(Kind kind);

// The kind a ZIP's bytes are: the Office kind whose main part it holds (an
// OpenDocument file by its "mimetype" entry), else a plain ZIP; None when
// the bytes are no ZIP at all.
Kind package_kind(const QByteArray& data);

// The text of an Office file or a ZIP (`zip_depth` ZIPs around it), read
// within the message's budget.
std::optional<AttachmentText> read_package(const AttachedPart& part, Kind kind, int zip_depth,
                                           ReadBudget& budget);

}  // namespace papyra::attach
