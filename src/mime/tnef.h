#pragma once
// winmail.dat (TNEF), the attribute stream Outlook and Exchange wrap a
// message's files and formatted body in: the files inside, and the body.
// Bounded: counts, sizes and the bytes at hand; a truncated stream gives what
// was read before the cut.
#include <QByteArray>
#include <QString>

#include "mime/mapi.h"

#include <optional>
#include <vector>

namespace papyra {

struct TnefFile {
    QString name;                   // the long file name, else the short one; may be empty
    QString content_type;           // as the stream names it; empty when it does not
    QByteArray data;                // an embedded message's: its own TNEF stream (its interface id before it)
    bool embedded_message = false;  // attached as a message, task or appointment (method 5)
};

struct TnefContent {
    std::vector<TnefFile> files;
    int files_left_out = 0;  // files past kTnefMaxFiles, counted, not read
    QString body;            // empty when it carries none
    bool body_is_html = false;
    // The message's threading identifiers as its properties name them; empty when absent.
    QString message_id, in_reply_to, references;
};

constexpr int kTnefMaxFiles = 500;

// Whether the bytes start with the TNEF signature.
bool is_tnef(const QByteArray& bytes);

// Nothing when the bytes are no TNEF stream.
std::optional<TnefContent> read_tnef(const QByteArray& bytes);

// A MAPI property list as a TNEF attribute holds it (attMsgProps,
// attAttachment), named properties by their names; what reads cleanly
// before a fault is kept.
mapi::Properties tnef_properties(const QByteArray& bytes);

}  // namespace papyra
