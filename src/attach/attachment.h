#pragma once
// Attached files read to Markdown: one reader per kind, chosen by content type
// and file name and checked against the leading bytes, so a file whose name
// lies about its kind is never fed to a reader it would confuse. Every reader
// is bounded (bytes, lines, rows, cells) and runs in time linear in its input.
#include "attach/budget.h"
#include "mime/message.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace papyra {

struct AttachmentText {
    QString description;  // type, size and what more is known ("3 rows")
    QString markdown;     // headings from "#" down, to be moved below the section
    QStringList uids;     // a calendar's event UIDs, so one invitation gives one section
    QString note;         // a line after the text and any cut ("pages 12 to 40 not read")
};

// The attachment's text, or nothing for a kind without text (images, archives,
// binaries), a file whose bytes are not of its kind, or an empty one; and
// nothing for a kind the helper program reads (see attach/runner.h).
// `zip_depth` counts the ZIP archives the file was found in. All the work of
// reading (bytes inflated, tokens, characters written) is taken from
// `budget`, the message's: a reader stops where it is spent and says so.
std::optional<AttachmentText> read_attachment(const AttachedPart& part, attach::ReadBudget& budget,
                                              int zip_depth = 0);
// The same with a budget of its own, for a file read alone.
std::optional<AttachmentText> read_attachment(const AttachedPart& part);

}  // namespace papyra
