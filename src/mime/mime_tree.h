#pragma once
// Reading a parsed GMime tree: which part is the body, what its text is, and
// which parts are attachments. Every walk uses an explicit stack, so a deeply
// nested message cannot exhaust the call stack.
#include "mime/message.h"

#include <QByteArray>
#include <QString>
#include <vector>

typedef struct _GMimeObject GMimeObject;

namespace papyra {

// "type/subtype" in lower case; text/plain for a part without (or with an
// unusable) Content-Type.
QString content_type_of(GMimeObject* part);

// The body part: depth-first, attachments and their insides skipped, attached
// messages not searched, multipart/related searched at its root only;
// text/plain before text/html. nullptr when there is none.
GMimeObject* choose_body(GMimeObject* root);

// A text part's content: transfer encoding undone, then its charset decoded.
QString part_text(GMimeObject* part);

// "S/MIME" or "PGP" when the message's text is encrypted with it (attached
// messages not searched); empty otherwise.
QString encryption_of(GMimeObject* root);

// Attachments in message order, descending into attached messages; a
// signature part is one whatever its disposition.
std::vector<Attachment> collect_attachments(GMimeObject* root);

}  // namespace papyra
