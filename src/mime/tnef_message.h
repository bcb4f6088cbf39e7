#pragma once
// A message embedded in a winmail.dat (attach method 5: a message, a task,
// an appointment, as a TNEF stream of its own) as the MIME message it stands
// for, so that it is read as any enclosed message: subject, sender, the
// names it was sent to, date, body and files, its own embedded messages as
// enclosures. Built with GMime's objects, so no value from the stream can
// forge a header. A task's or an appointment's start, end, due date and
// location are fields the MIME header has no place for: they come beside it.
#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace papyra {

struct TnefMessage {
    QByteArray mime;
    // "Start", "End", "Due", "Location" as the message has them, in that order.
    std::vector<std::pair<QString, QString>> more_fields;
};

// Nothing when the bytes (with or without the interface id before them)
// are no TNEF stream. Embedded messages deeper than `depth_left` keep no files.
std::optional<TnefMessage> tnef_message(const QByteArray& bytes, int depth_left);

}  // namespace papyra
