#pragma once
// An Outlook .msg (MAPI properties in a compound file) as the MIME message it
// stands for, so that it is read by the same road as any .eml: sender (SMTP
// address, never an Exchange X.500 path; the display name when there is no
// SMTP address), To, CC and BCC, date sent, subject, the plain, HTML and RTF
// bodies, files attached by value, and embedded messages as enclosed ones.
// Built with GMime's objects, so no value from the file can forge a header.
#include <QByteArray>
#include <QStringList>

#include <optional>

namespace papyra {

// Whether the bytes start as a compound file (what every .msg is).
bool is_outlook_msg(const QByteArray& bytes);

constexpr int kMsgMaxParts = 2000;

// What reading one file cost and left out.
struct MsgReading {
    qint64 bytes_read = 0;  // stream bytes taken from the compound file
    qint64 budget = 0;      // the most it could take
    // What the document should say was left out or saved unread, one line
    // of words each ("3 attachments past the first 2,000 parts ...").
    QStringList notes;
};

// The message as MIME bytes; nothing when the bytes are no readable .msg.
// Bounded: all stream reading together stops at a budget of a few times the
// file's size, embedded messages deeper than the enclosure limit keep only
// their header fields, and a file holds at most kMsgMaxParts messages,
// recipients and files (those past it are counted in `reading`'s notes).
// Strings are read in the message code page, the body in the internet one.
// An attached OLE object is saved as the file it packages, or as its bytes
// under "<name>.bin" with a note.
std::optional<QByteArray> outlook_msg_to_mime(const QByteArray& bytes, MsgReading* reading = nullptr);

}  // namespace papyra
