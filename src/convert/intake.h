#pragma once
// The one road every arriving e-mail takes: convert it, write the Markdown into
// OUTBOX under a fresh thread ID and the attachments into a folder of that
// name beside it, and file the .eml into
// the dated archive folder so that the inbox is left empty of it.
#include "base/clock.h"
#include "convert/versions.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace papyra {

struct IntakeResult {
    QString md_path;  // OUTBOX joined with the thread ID + ".md"
    QString subject;
    QString markdown;
    // Where the message was filed; empty when it had gone meanwhile.
    QString filed;
    // An earlier version's document was written over (convert/versions.h).
    bool replaced = false;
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
    // Given the message's bytes once read, before anything is written: the
    // earlier version of the same file whose document this one replaces (see
    // convert/versions.h), or nothing for a new message.
    std::function<std::optional<EarlierVersion>(const QByteArray& bytes)> earlier_version;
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

// An imported message, given as its bytes: the document, its attachment
// folder and the message itself (as "<thread ID>.eml", or under `name` when
// that is given) are written into the archive's month folder of the message's
// own Date, or of now when it has none that reads. Nothing passes through the
// inbox or the outbox. Of `hooks`, converted_before (a message already there
// is given no second copy: nothing is written) and converted (what it throws
// takes back what was written) are used. Throws Error on any failure, leaving
// nothing written.
IntakeResult import_message(const QByteArray& bytes, const QString& source_name,
                            const QString& name = QString(), const IntakeHooks& hooks = {});

// The local year and month of a Date value as the document shows it; nothing
// when it does not read as a date.
std::optional<LocalTime> date_local_time(const QString& date);

// Moves the file into the dated archive folder under its own name (an older
// file of that name there is renamed aside) and gives the new path; gives
// nothing when no file exists at eml_path.
std::optional<QString> _archive_eml(const QString& eml_path);

}  // namespace papyra
