#pragma once
// A PDF's text as the helper program read it, made into a section's text:
// page by page in reading order, with a light marker before each page of a
// longer file; a file without a text layer (a scan) or a locked one says so,
// and so does a page whose text could not be checked for words nobody sees
// (none of its text is shown). No PDF library is used here: the helper reads,
// this only writes.
#include "attach/attachment.h"
#include "attach/protocol.h"

#include <QStringList>

namespace papyra::attach {

// `cut_short` says why the reply stopped before its end (the helper crashed
// or ran out of time while it read a page), empty when it did not.
AttachmentText pdf_text(const AttachedPart& part, const wire::Reply& reply, const QString& cut_short = {});

// "*application/pdf, 4.2 KB, ...*": the type, the size and what more is known.
QString binary_description(const AttachedPart& part, const QStringList& extras);

// Whether the bytes are a PDF: "%PDF-" within the first 1024 bytes, where
// readers look for it.
bool looks_like_pdf(const QByteArray& data);

}  // namespace papyra::attach
