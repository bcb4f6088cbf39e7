#pragma once
// The state file .papyra_state.json: the last accepted name and topic and
// the strip's size and place, one line of pure ASCII JSON, read back
// leniently.
#include <QByteArray>
#include <QPoint>
#include <QSize>
#include <QString>
#include <optional>

namespace papyra {

struct SavedState {
    std::optional<QString> name;  // missing when absent or not a string
    std::optional<QString> topic;
    // The window's size, and its place where the windowing system lets a
    // window place itself; missing when absent or not whole numbers.
    std::optional<QSize> size;
    std::optional<QPoint> position;
};

// {"name": "...", "topic": "..."} on one line, without a final line feed,
// then ", "width": W, "height": H" and ", "x": X, "y": Y" when the record
// holds them. Written by hand because the format is fixed to the byte: ", "
// and ": " between members, the short escapes \" \\ \b \f \n \r \t, and \u
// with four lower-case hex digits for other control characters and for
// everything outside ASCII (surrogate pairs beyond the BMP). A missing name
// or topic is written as "".
QByteArray state_json(const SavedState& state);
QByteArray state_json(const QString& name, const QString& topic);

// A JSON string literal in the form above, quotes included.
QByteArray json_string(const QString& text);

// The saved record of a state file's bytes (UTF-8; a leading byte order mark
// is allowed). Anything malformed gives the empty record.
SavedState parse_state(const QByteArray& bytes);

// Reads `path`; a missing or unreadable file gives the empty record.
SavedState read_state_file(const QString& path);

// Replaces the whole file; throws Error naming the file and the reason.
void write_state_file(const QString& path, const SavedState& state);

}  // namespace papyra
