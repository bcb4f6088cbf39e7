#pragma once
// What a message carries besides its body, read level by level: enclosed
// messages (read as messages of their own, up to a nesting limit), delivery
// and disposition reports, and header blocks; and, in the same walk and
// message order, the files to save. One walk gives both, so a section of any
// kind stands among the others where its part stands in the message.
#include "mime/message.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// NOLINTBEGIN(bugprone-reserved-identifier): GMime's own names for the types
typedef struct _GMimeObject GMimeObject;
typedef struct _GMimeMessage GMimeMessage;
typedef struct _GMimeParserOptions GMimeParserOptions;
// NOLINTEND(bugprone-reserved-identifier)

namespace papyra {

// Enclosures deeper than this are listed (and saved), never read.
constexpr int kEnclosureLimit = 8;

// The header values of a parsed message.
MessageFields read_fields(GMimeMessage* message, GMimeParserOptions* options);

// A parsed message read at nesting `depth` (0 for the message itself).
MessageContent read_parsed(GMimeMessage* message, int depth, GMimeParserOptions* options);

// Raw bytes read as a message at `depth`: mended, parsed, then as
// read_parsed; a text without a header block is all body. `fields_only`
// reads the header values alone. Gives nothing for binary or empty bytes.
std::optional<MessageContent> read_bytes_at(const QByteArray& raw, int depth, GMimeParserOptions* options,
                                            bool fields_only = false);

// Fills the sections and attachments of `m` from the tree under `root`,
// itself a message at nesting `depth`.
void read_after_body(GMimeObject* root, int depth, GMimeParserOptions* options, MessageContent& m);

// The name an enclosure without one of its own is saved under.
QString enclosure_file_name(const QString& subject);

// The recipients of a message/delivery-status or message/disposition-
// notification body; every value one clean line.
std::vector<ReportRecipient> read_report(const QString& text);

// The fields of a message/feedback-report body, each value one clean line;
// a name that is not a field name is passed over, and at most
// kReportMaxFields are kept (`left_out`, when given, counts the others).
constexpr size_t kReportMaxFields = 40;
std::vector<std::pair<QString, QString>> read_feedback_report(const QString& text, int* left_out = nullptr);

}  // namespace papyra
