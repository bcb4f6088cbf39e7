#pragma once
// Reading a parsed GMime tree: which part is the body, what its text is, and
// which parts are attachments. Every walk uses an explicit stack, so a deeply
// nested message cannot exhaust the call stack.
#include "mime/message.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// NOLINTNEXTLINE(bugprone-reserved-identifier): GMime's own name for the type
typedef struct _GMimeObject GMimeObject;

namespace papyra {

// "type/subtype" in lower case; text/plain for a part without (or with an
// unusable) Content-Type.
QString content_type_of(GMimeObject* part);

// The body part: depth-first, attachments skipped (a multipart is searched
// whatever its disposition), attached messages not searched,
// multipart/related searched at its root only; text/plain before text/html.
// nullptr when there is none.
GMimeObject* choose_body(GMimeObject* root);

// The text/html part beside `plain` in the multipart/alternative that holds
// it (directly, or as the root of a multipart/related there); nullptr when
// there is none.
GMimeObject* html_alternative(GMimeObject* root, GMimeObject* plain);

// The inline text parts a mail program shows after the body part, in message
// order: text parts without an attachment disposition and without a file
// name in Content-Disposition (a name= of Content-Type alone counts as none),
// found as choose_body walks (attached messages not searched, a
// multipart/related by its root, a multipart/alternative by the part it
// would show, the alternative that holds the body not at all). Calendars and
// header blocks, which have sections of their own, are none of them.
std::vector<GMimeObject*> inline_text_parts(GMimeObject* root, GMimeObject* body);

// An inline text part as it is shown: text/html to convert, text/enriched
// and text/richtext without their markup, any other text as it is.
TextPart shown_text(GMimeObject* part);

// A text part's content: transfer encoding undone, then its charset decoded.
QString part_text(GMimeObject* part);

// "S/MIME" or "PGP" when the message's text is encrypted with it (attached
// messages not searched); empty otherwise.
QString encryption_of(GMimeObject* root);

// The part's file name: the filename parameter of Content-Disposition, else
// the name parameter of Content-Type, trimmed; null when it has none.
QString filename_of(GMimeObject* part);

// What is saved of a part: a text part's text as UTF-8, an attached message as
// the message it is, anything else its content with the transfer encoding undone.
QByteArray saved_bytes(GMimeObject* part);

// The part's content with the transfer encoding undone and the charset kept.
QByteArray content_bytes(GMimeObject* part);

// The part as an attachment when it is one: an "attachment" disposition, or
// "inline" with a file name, and that name not empty. A multipart never is.
std::optional<Attachment> attachment_of(GMimeObject* part);

// Attachments in message order, descending into attached messages; a
// signature part is one whatever its disposition.
std::vector<Attachment> collect_attachments(GMimeObject* root);

}  // namespace papyra
