#pragma once
// Encoded files written into a plain-text body (uuencoded files, long runs of
// base64) cost a reader many words and say nothing as text. They are taken
// out as attachments, each leaving one line that names it.
#include "mime/message.h"

#include <QString>
#include <vector>

namespace papyra {

// Takes the encoded files out of `body`, appending them to `attachments` in
// the order they stand: a uuencoded file ("begin <mode> <name>" ... "end")
// under its own name, a run of at least 20 lines of base64 of one length (the
// last may be shorter) as "inline-<n>". A run between "-----BEGIN" and
// "-----END" lines (a key, a certificate, a PGP block) stays text, and so does
// anything that does not decode.
void take_encoded_files(QString& body, std::vector<Attachment>& attachments);

// The line left in the text for an attachment taken out of it.
QString attachment_line(const QString& filename);

}  // namespace papyra
