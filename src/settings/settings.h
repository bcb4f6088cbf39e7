#pragma once
// The settings file papyra.toml next to the executable, its defaults, and the
// process-wide folder paths derived from it. Loaded once before dispatch and
// never changed afterwards (tests apply a whole configuration of their own).
// Outside apply_config every value is read-only, so no caller can move one
// folder and leave the ones derived from it behind.
#include "base/clock.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace papyra {

struct Config {
    QString inbox;  // after "~" expansion; relative paths stay relative
    QString outbox;
    std::int64_t width = 340;
    std::int64_t min_height = 580;
    bool always_on_top = true;
    QString default_name;
    // What was read but not used (a window value of the wrong type or out of
    // range), one line each, for standard error.
    QStringList warnings;
    // [attachments]: whether attached documents are read into the document,
    // and the most characters of text shown for each one.
    bool read_attachments = true;
    std::int64_t attachment_max_chars = 50000;
};

extern const Config& CFG;
extern const QString& INBOX;
extern const QString& OUTBOX;
extern const std::int64_t& STRIP_WIDTH;  // CFG.width
extern const std::int64_t& MIN_HEIGHT;   // CFG.min_height
extern const QString& STATE_FILE;
extern const QString& ARCHIVE;
extern const QString& FOR_ARCHIVE;
extern const QString& DB_PATH;
extern const QString DEFAULT_NAME;  // "Anonymous"

// The folder that holds the running executable.
QString _app_dir();

// Reads papyra.toml from the application directory (or from app_dir) and
// applies the defaults. Throws Error with the parser's message when the file
// exists but cannot be read or parsed, when paths/window/user is not a table,
// when inbox/outbox is not a string, is empty or blank, or names something
// that exists and is not a folder, and when the file is no regular file (a
// link to one is followed) or larger than MAX_SETTINGS_BYTES: nothing blocks.
// A window size of the wrong type or outside WINDOW_SIZE_MIN..WINDOW_SIZE_MAX,
// and an always_on_top that is no boolean, keep their defaults with a warning
// in Config::warnings; any other key with the wrong type keeps its default.
inline constexpr qint64 MAX_SETTINGS_BYTES = 1024 * 1024;
inline constexpr std::int64_t WINDOW_SIZE_MIN = 200;
inline constexpr std::int64_t WINDOW_SIZE_MAX = 4000;
Config _load_config();
Config _load_config(const QString& app_dir);

// Fixes CFG and every derived value; state_dir is where the state file lives.
void apply_config(const Config& cfg, const QString& state_dir);

// ARCHIVE/YYYY/MM for the given reading of the clock, created when missing.
QString dated_archive_dir(const LocalTime& t);

// "~" and "~/..." become the home folder; "~user/..." that user's home.
QString expand_home(const QString& path);

}  // namespace papyra
