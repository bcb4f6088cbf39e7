#pragma once
// The Model Context Protocol over JSON-RPC 2.0, one message per line: the
// request handling as a pure function of one received line, so it is tested
// in-process, and the stdio loop that feeds it.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>

namespace papyra {

// Protocol revisions this server speaks, newest first. An initialize that
// offers one of them gets it back; any other offer gets the newest.
extern const QStringList MCP_PROTOCOL_VERSIONS;

// JSON-RPC error codes.
enum RpcError : int {
    PARSE_ERROR = -32700,
    INVALID_REQUEST = -32600,
    METHOD_NOT_FOUND = -32601,
    INVALID_PARAMS = -32602,
    INTERNAL_ERROR = -32603,
};

// Longest message read; a longer line is answered with a parse error and skipped.
inline constexpr qsizetype MAX_MESSAGE_BYTES = 4 * 1024 * 1024;

// The reply to one received line: one compact JSON line ended by a line
// feed, or nothing for a notification, a response or a blank line. Never
// throws: every failure becomes a JSON-RPC error or a tool error.
QByteArray handle(const QByteArray& line);

// Reads lines from in until it closes, writing each reply to out at once.
// Gives 0, or 1 when out cannot be written.
int serve(std::FILE* in, std::FILE* out);

}  // namespace papyra
