#pragma once
// The one road every arriving e-mail takes: convert it, write the Markdown into
// OUTBOX under a fresh thread ID and the attachments into a folder of that
// name beside it, and file the .eml into
// the dated archive folder so that the inbox is left empty of it.
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace papyra {

struct IntakeResult {
    QString md_path;  // OUTBOX joined with the thread ID + ".md"
    QString subject;
    QString markdown;
    bool already_present = false;  // the same message was converted before; md_path names its document
};

// Calls the window makes into one intake; each may be empty.
struct IntakeHooks {
    // Given the inbox path a copy of an outside file is about to take, before
    // it appears there.
    std::function<void(const QString& inbox_copy)> before_copy;
    // Runs when everything is written and the message is about to be filed;
    // throwing there undoes the outbox writes like any other failure.
    std::function<void()> before_filing;
    // Given the message's bytes and its document before anything is written:
    // the document an earlier arrival of the same message already has, if
    // any. The message is then filed without a second document, and the
    // result names that one.
    std::function<std::optional<QString>(const QByteArray& bytes, const QString& markdown)> converted_before;
    // Runs once the message is filed, with the result and where the message
    // went (empty when it had gone meanwhile). What it throws is raised with
    // everything written kept: the document and the filed message stay.
    std::function<void(const QByteArray& bytes, const IntakeResult& result, const QString& filed)> converted;
};

// Throws Error on any failure; see the .cpp for what stays done by then.
IntakeResult process_eml(const QString& eml_path, const IntakeHooks& hooks = {});

// Moves the file into the dated archive folder under its own name (an older
// file of that name there is renamed aside) and gives the new path; gives
// nothing when no file exists at eml_path.
std::optional<QString> _archive_eml(const QString& eml_path);

}  // namespace papyra
