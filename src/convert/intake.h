#pragma once
// The one road every arriving e-mail takes: convert it, write the Markdown into
// OUTBOX under a fresh thread ID and the attachments into a folder of that
// name beside it, and file the .eml into
// the dated archive folder so that the inbox is left empty of it.
#include <QString>
#include <optional>

namespace papyra {

struct IntakeResult {
    QString md_path;  // OUTBOX joined with the thread ID + ".md"
    QString subject;
    QString markdown;
};

// Throws Error on any failure; see the .cpp for what stays done by then.
IntakeResult process_eml(const QString& eml_path);

// Moves the file into the dated archive folder under its own name (an older
// file of that name there is renamed aside) and gives the new path; gives
// nothing when no file exists at eml_path.
std::optional<QString> _archive_eml(const QString& eml_path);

}  // namespace papyra
