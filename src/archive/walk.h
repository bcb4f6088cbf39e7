#pragma once
// The files the whole-archive operations work on, found by walking folders.
// Names and their order follow the platform's file names: exact on Linux
// and macOS, without regard to case on Windows; message files are taken by
// their ending in any case, as the inbox takes them.
#include <QString>
#include <QStringList>

namespace papyra {

struct FolderFiles {
    QStringList documents;  // *.md, ordered folder name by folder name, then by name
    QStringList messages;   // *.eml and *.msg, likewise
};

// Every document and message file under root at any depth, hidden ones
// included, except inside a document's attachment folder (a folder beside a
// document, named as it without ".md"). Folders named like files are passed
// over, links to folders are not entered, and a missing root has none.
FolderFiles files_under(const QString& root);

// Files directly in dir whose names end in ending, by name; nothing when the
// folder is missing. Folders so named are passed over.
QStringList direct_files(const QString& dir, const QString& ending);

}  // namespace papyra
