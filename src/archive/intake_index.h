#pragma once
// Converted means searchable: every document the strip, the backfill or an
// import writes is in the index from the moment it exists, with its side
// row, in one transaction. And a message that arrives twice is one message:
// the same bytes, or the same Message-ID with the same document text below
// the header block, gives no second document.
#include "convert/intake.h"

#include <QString>

namespace papyra {

// process_eml (convert/intake.h) with the index's duplicate rule and
// indexing added to `hooks`; every caller that takes a message in goes
// through here. A message converted before is filed and its result has
// already_present set, md_path naming the earlier document. A different
// message under a Message-ID already known is converted as usual and *note
// (when given) names the reused ID; otherwise *note is emptied. Throws as
// process_eml does; a failure of the index after the document was written
// says so, the document and the filed message staying where they are.
IntakeResult convert_and_index(const QString& eml_path, const IntakeHooks& hooks = {},
                               QString* note = nullptr);

// import_message (convert/intake.h) with the same rule and indexing: a
// message already in the archive is given no second copy (already_present),
// which makes an import run again, or one stopped part-way, go on where it
// stopped.
IntakeResult import_and_index(const QByteArray& bytes, const QString& source_name, const QString& name);

// Indexes the document at path where it lies (a pattern starter just
// written into the outbox, say), with the archiving steps' values; its
// earlier row of that name, if any, is replaced under its rowid.
void index_document(const QString& path);

}  // namespace papyra
