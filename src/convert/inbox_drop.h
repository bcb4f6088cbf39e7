#pragma once
// Messages handed to the inbox from outside a strip: files named on the
// command line ("Open with Papyra") and a message's bytes dropped onto the
// strip by a mail program. Each appears in the inbox whole, written under a
// temporary name and renamed in under a free name of its own, for the strip
// that watches the inbox to take like any message saved there.
#include <QByteArray>
#include <QString>

namespace papyra {

// The most bytes of a dropped message that are taken: what the assistant's
// convert_email reads too.
inline constexpr qint64 MAX_DROPPED_MESSAGE_BYTES = 64 * 1024 * 1024;

// Whether the path names a message by its extension: ".eml" or ".msg" in any
// letter case. Looks at the text only.
bool is_mail_file_name(const QString& path);

// The name a dropped message gets in the inbox: the slug of its Subject
// header (RFC 2047 words decoded) and ".eml", or "dropped-message.eml" when
// the subject gives no slug.
QString inbox_name_for_message(const QByteArray& message);

// Writes the message into INBOX under inbox_name_for_message (a free variant
// of it when taken) and gives the new path. Throws Error when the inbox
// cannot be written; nothing is left behind then.
QString hand_bytes_to_inbox(const QByteArray& message);

// Copies the .eml or .msg file into INBOX under its own name (a free variant
// when taken), keeping its times, and gives the new path; a link is followed.
// A file that lies in the inbox already is left where it is and its path
// given. Throws Error for a name that is no mail file or a file that cannot
// be read or copied.
QString hand_file_to_inbox(const QString& file);

}  // namespace papyra
