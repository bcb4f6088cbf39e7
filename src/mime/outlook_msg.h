#pragma once
// An Outlook .msg (MAPI properties in a compound file) as the MIME message it
// stands for, so that it is read by the same road as any .eml: sender (SMTP
// address, never an Exchange X.500 path; the display name when there is no
// SMTP address), To, CC and BCC, date sent, subject, the plain, HTML and RTF
// bodies, files attached by value, and embedded messages as enclosed ones.
// Built with GMime's objects, so no value from the file can forge a header.
#include <QByteArray>

#include <optional>

namespace papyra {

// Whether the bytes start as a compound file (what every .msg is).
bool is_outlook_msg(const QByteArray& bytes);

// The message as MIME bytes; nothing when the bytes are no readable .msg.
// Bounded: embedded messages deeper than the enclosure limit keep only their
// header fields, and a file holds at most kMsgMaxParts messages and files.
std::optional<QByteArray> outlook_msg_to_mime(const QByteArray& bytes);

constexpr int kMsgMaxParts = 2000;

}  // namespace papyra
