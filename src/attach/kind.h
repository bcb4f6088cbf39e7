#pragma once
// Which reader an attached file goes to.
#include <QByteArray>
#include <QString>

namespace papyra::attach {

enum class Kind {
    None,
    Text,
    Markdown,
    Log,
    Source,
    Json,
    Xml,
    Html,
    Csv,
    Tsv,
    Calendar,
    Pdf,
    Docx,
    Odt,
    Xlsx,
    Ods,
    Pptx,
    Odp,
    Zip,
    Rtf,             // a rich-text document (the RTF reader, its hidden text left out)
    EncryptedOffice  // a Word, Excel or PowerPoint file locked with a password
};

// By content type where it names a kind, else by the file name's extension
// (mail programs send most files as application/octet-stream or text/plain),
// then checked against the leading bytes: a text kind must not start like a
// binary format (PDF, ZIP, PNG, JPEG, compound file, ELF, gzip, 7-Zip,
// TIFF) or hold NUL bytes, and a calendar must begin as one (a text that
// does not is read as plain text). Any text/* type, and an application/*
// type that names a text kind (x-yaml, x-sh, x-ruby-script...), is read by
// its name's kind, else as plain text. RTF (text/rtf, application/rtf, .rtf)
// must begin "{\rtf". A PDF must hold "%PDF-" in its first 1024 bytes. An
// Office file or a ZIP must be a ZIP and is read as what it holds: a ".docx"
// without word/document.xml is not Word's, one that is a compound file with
// an encrypted package is EncryptedOffice, and an old binary .doc, .xls or
// .ppt is no kind at all.
Kind kind_of(const QString& content_type, const QString& name, const QByteArray& data);

// The kind the file name alone suggests, before any check of the bytes.
Kind kind_of_name(const QString& name);

// The extension in lower case, without the dot; empty when none.
QString extension_of(const QString& name);

}  // namespace papyra::attach
