#pragma once
// A document's attachments lie in a folder beside it, named as the document
// without ".md". The folder goes where the document goes, so the document's
// Attachments line stays true, and the walks of the archive pass it over, so
// an attached .md file is never taken for a document.
#include <QString>
#include <QStringList>

namespace papyra {

// The folder's path beside doc_path, whether or not it exists.
QString attachment_folder_of(const QString& doc_path);

// The names of the files in the folder (sub-folders' files as "sub/name"),
// by name; none when there is no such folder.
QStringList attachment_names_of(const QString& doc_path);

// After a document moved from `from_doc` to `to_doc`: moves its attachment
// folder, found beside from_doc or else in the outbox, to lie beside
// to_doc. When a folder of that name is already there, every file moves into
// it under its own name, or under a free one where the name is taken; nothing
// is overwritten. When `aside` names the older document that move_into_keeping_older put
// aside at to_doc's name, the folder of that name is first renamed with it.
// Gives what went wrong, or an empty text; what could not move stays where
// it was.
QString _move_attachment_folder(const QString& from_doc, const QString& to_doc, const QString& aside);

}  // namespace papyra
