#include "settings/settings.h"

#include "base/error.h"
#include "base/files.h"
#include "base/platform.h"
#include "base/text_classes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <toml++/toml.h>

#include <algorithm>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace papyra {

namespace {
// The only storage of the process-wide values; apply_config alone writes it.
struct Values {
    Config cfg;
    QString state_file, archive, for_archive, db_path;
} g;
}  // namespace

const Config& CFG = g.cfg;
const QString& INBOX = g.cfg.inbox;
const QString& OUTBOX = g.cfg.outbox;
const std::int64_t& STRIP_WIDTH = g.cfg.width;
const std::int64_t& MIN_HEIGHT = g.cfg.min_height;
const QString& STATE_FILE = g.state_file;
const QString& ARCHIVE = g.archive;
const QString& FOR_ARCHIVE = g.for_archive;
const QString& DB_PATH = g.db_path;
const QString DEFAULT_NAME = QStringLiteral("Anonymous");

QString _app_dir() {
    const QString exe = platform::executable_path();
    if (!exe.isEmpty()) return QFileInfo(exe).absolutePath();
    return QDir::currentPath();
}

QString expand_home(const QString& path) {
    if (!path.startsWith(u'~')) return path;
    const int slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty()) return QDir::homePath() + rest;
    const QByteArray name = user.toLocal8Bit();
    if (const passwd* pw = ::getpwnam(name.constData())) return QString::fromLocal8Bit(pw->pw_dir) + rest;
    return path;  // no such user: a shell leaves the word as it is
}

namespace {

const toml::table& table_or_empty(const toml::table& doc, const char* key) {
    static const toml::table empty;
    const toml::node* node = doc.get(key);
    if (!node) return empty;
    if (const toml::table* t = node->as_table()) return *t;
    throw Error(QStringLiteral("papyra.toml: [%1] must be a table").arg(QLatin1String(key)));
}

QString path_value(const toml::table& t, const char* key, const QString& fallback) {
    const toml::node* node = t.get(key);
    if (!node) return expand_home(fallback);
    const auto* s = node->as_string();
    if (!s) throw Error(QStringLiteral("papyra.toml: paths.%1 must be a string").arg(QLatin1String(key)));
    const QString value = QString::fromStdString(s->get());
    // An empty path would mean the working folder (the outbox) or put the
    // archive at "/archive" (the inbox): the commands would then sweep
    // whatever folder they were started in.
    if (text::trim(value).isEmpty())
        throw Error(QStringLiteral("papyra.toml: paths.%1 must not be empty").arg(QLatin1String(key)));
    QString path = expand_home(value);
    // Caught here, with its reason, rather than later as "cannot create folder".
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        throw Error(QStringLiteral("papyra.toml: paths.%1: %2 is a file, not a folder")
                        .arg(QLatin1String(key), path));
    return path;
}

// The settings file's bytes; nothing when there is no file (a link to nothing
// counts as none). Opened before it is looked at, so a named pipe cannot hold
// the start, and read only up to the limit.
std::optional<QByteArray> settings_bytes(const QString& file) {
    try {
        struct stat st;
        const Fd fd = open_for_reading(file, OpenRead{true, true}, &st);
        return read_to_end(fd.get(), file, qint64(st.st_size), MAX_SETTINGS_BYTES);
    } catch (const FileError& e) {
        if (e.kind() == FileError::Kind::Missing) return std::nullopt;
        if (e.kind() == FileError::Kind::TooLarge)
            throw Error(QStringLiteral("%1: larger than 1 MB, which no settings file needs").arg(file));
        throw;
    }
}

// A window size in pixels; a value of the wrong type or outside the range
// keeps the default (the toolkit would take a narrowed one as negative).
void window_size(const toml::table& window, const char* key, std::int64_t* value, QStringList& warnings) {
    const toml::node* node = window.get(key);
    if (!node) return;
    const auto* n = node->as_integer();
    if (n && n->get() >= WINDOW_SIZE_MIN && n->get() <= WINDOW_SIZE_MAX) {
        *value = n->get();
        return;
    }
    warnings << QStringLiteral("papyra.toml: window.%1 %2; the default %3 is used")
                    .arg(QLatin1String(key), n ? QStringLiteral("= %1 is outside %2 to %3 pixels")
                                                     .arg(n->get())
                                                     .arg(WINDOW_SIZE_MIN)
                                                     .arg(WINDOW_SIZE_MAX)
                                               : QStringLiteral("is not a whole number"))
                    .arg(*value);
}

// Every table and key the file may hold. A name not listed here is a typing
// mistake the user would otherwise never learn of ("[path]" for "[paths]"):
// it is named in a warning. A new setting adds its key to its row.
struct KnownTable {
    const char* name;
    std::vector<const char*> keys;
};
const KnownTable KNOWN_TABLES[] = {
    {"paths", {"inbox", "outbox"}},
    {"window", {"width", "min_height", "always_on_top"}},
    {"user", {"name"}},
    {"attachments", {"read", "max_chars"}},
};

// The number of single-character edits between two short names.
int edit_distance(const std::string& a, const std::string& b) {
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = int(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (size_t j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "; did you mean X?" for the closest known name, when one is close.
QString suggestion(const std::string& name, const std::vector<const char*>& known, const std::string& form) {
    const char* best = nullptr;
    int best_distance = 3;  // at most two edits away
    for (const char* k : known) {
        const int d = edit_distance(name, k);
        if (d < best_distance) {
            best = k;
            best_distance = d;
        }
    }
    if (!best) return QString();
    return QStringLiteral("; did you mean %1?").arg(QString::fromStdString(form).arg(QLatin1String(best)));
}

void warn_unknown_names(const toml::table& doc, QStringList& warnings) {
    // The reader keeps tables sorted by name; the warnings follow the file.
    std::vector<std::pair<toml::source_position, QString>> found;
    const auto note = [&found](const toml::node& node, const QString& text) {
        found.emplace_back(node.source().begin, text);
    };
    std::vector<const char*> tables;
    for (const KnownTable& t : KNOWN_TABLES) tables.push_back(t.name);
    for (auto&& [key, node] : doc) {
        const std::string name(key.str());
        const KnownTable* known = nullptr;
        for (const KnownTable& t : KNOWN_TABLES)
            if (name == t.name) known = &t;
        if (!known && node.is_table()) {
            note(node, QStringLiteral("papyra.toml: unknown table [%1] is ignored%2")
                           .arg(QString::fromStdString(name), suggestion(name, tables, "[%1]")));
            continue;
        }
        if (!known) {
            // A key written above every table header: say where it belongs.
            QString home;
            for (const KnownTable& t : KNOWN_TABLES)
                for (const char* k : t.keys)
                    if (name == k) home = QStringLiteral("; it belongs in [%1]").arg(QLatin1String(t.name));
            note(node, QStringLiteral("papyra.toml: unknown key %1 is ignored%2")
                           .arg(QString::fromStdString(name), home));
            continue;
        }
        const toml::table* table = node.as_table();
        if (!table) continue;  // refused with its reason where the table is read
        for (auto&& [inner, value] : *table) {
            const std::string key_name(inner.str());
            bool listed = false;
            for (const char* k : known->keys) listed = listed || key_name == k;
            if (listed) continue;
            note(value, QStringLiteral("papyra.toml: unknown key %1.%2 is ignored%3")
                            .arg(QString::fromStdString(name), QString::fromStdString(key_name),
                                 suggestion(key_name, known->keys, std::string(known->name) + ".%1")));
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.line != b.first.line ? a.first.line < b.first.line : a.first.column < b.first.column;
    });
    for (const auto& f : found) warnings << f.second;
}

}  // namespace

Config _load_config() { return _load_config(_app_dir()); }

Config _load_config(const QString& app_dir) {
    const QString file = QDir(app_dir).filePath(QStringLiteral("papyra.toml"));
    toml::table doc;
    if (const std::optional<QByteArray> read = settings_bytes(file)) {
        const QByteArray& bytes = *read;
        try {
            doc = toml::parse(std::string_view(bytes.constData(), size_t(bytes.size())), file.toStdString());
        } catch (const toml::parse_error& e) {
            std::ostringstream msg;
            msg << e;
            throw Error(msg.str());
        }
    }
    const toml::table& paths = table_or_empty(doc, "paths");
    const toml::table& window = table_or_empty(doc, "window");
    const toml::table& user = table_or_empty(doc, "user");
    const toml::table& attachments = table_or_empty(doc, "attachments");

    Config cfg;
    cfg.inbox = path_value(paths, "inbox", QStringLiteral("~/Documents/papyra/inbox"));
    cfg.outbox = path_value(paths, "outbox", QStringLiteral("~/Documents/papyra/inbox/outbox"));
    window_size(window, "width", &cfg.width, cfg.warnings);
    window_size(window, "min_height", &cfg.min_height, cfg.warnings);
    if (const toml::node* node = window.get("always_on_top")) {
        if (const auto* b = node->as_boolean()) cfg.always_on_top = b->get();
        else
            cfg.warnings << QStringLiteral(
                "papyra.toml: window.always_on_top is not true or false; "
                "the default is used");
    }
    if (auto name = user["name"].value<std::string>()) cfg.default_name = QString::fromStdString(*name);
    cfg.read_attachments = attachments["read"].value_or(cfg.read_attachments);
    // A cap of nothing would show only cut lines: such a value keeps the default.
    if (const auto cap = attachments["max_chars"].value<std::int64_t>(); cap && *cap > 0)
        cfg.attachment_max_chars = *cap;
    warn_unknown_names(doc, cfg.warnings);
    return cfg;
}

void apply_config(const Config& cfg, const QString& state_dir) {
    g.cfg = cfg;
    g.state_file = QDir(state_dir).filePath(QStringLiteral(".papyra_state.json"));
    // Joined as text so that a relative inbox stays relative, as configured.
    g.archive = QDir::cleanPath(cfg.inbox + QStringLiteral("/archive"));
    g.for_archive = QDir::cleanPath(cfg.inbox + QStringLiteral("/for_archive"));
    g.db_path = QDir::cleanPath(g.archive + QStringLiteral("/papyra.db"));
}

QString dated_archive_dir(const LocalTime& t) {
    QString dir = QStringLiteral("%1/%2/%3")
                      .arg(ARCHIVE)
                      .arg(t.year, 4, 10, QLatin1Char('0'))
                      .arg(t.month, 2, 10, QLatin1Char('0'));
    ensure_dir(dir);
    return dir;
}

}  // namespace papyra
