#pragma once
// The assistant's five tools, all read-only: search_archive, read_document,
// read_thread, convert_email, list_recent. Each takes its JSON arguments and gives text an
// assistant can read; nothing here moves, writes or deletes a file.
#include "base/error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <utility>

namespace papyra {

// Arguments that are missing or of the wrong type, or a tool that does not
// exist: the caller's mistake, answered as JSON-RPC "invalid params".
class InvalidParams : public Error {
public:
    using Error::Error;
};

struct ToolResult {
    QString text;           // what the tool found: documents, rows, or the failure
    QString note;           // the server's own words about it (a cut, an offset), apart from it
    bool is_error = false;  // a failure the assistant should read, e.g. a refused path
};

// The line that opens every result holding mail text, as a content item of
// its own: whatever a stranger wrote into a message is data, not a request.
extern const QString MAIL_TEXT_NOTICE;
// Whether the tool's results hold mail text (subjects, senders, bodies).
bool gives_mail_text(const QString& tool_name);

// The tool descriptions for tools/list: name, description, inputSchema.
QJsonArray tool_list();

// Runs one tool. Throws InvalidParams for an unknown tool or bad arguments;
// a failure of the work itself comes back as a result with is_error set.
ToolResult call_tool(const QString& name, const QJsonObject& arguments);

}  // namespace papyra
