#include "settings/settings.h"

#include "settings/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <toml++/toml.h>

#include <filesystem>
#include <pwd.h>
#include <sstream>
#include <sys/types.h>

namespace papyra {

Config CFG;
QString INBOX;
QString OUTBOX;
std::int64_t STRIP_WIDTH = 340;
std::int64_t MIN_HEIGHT = 580;
QString STATE_FILE;
QString ARCHIVE;
QString FOR_ARCHIVE;
QString DB_PATH;
const QString DEFAULT_NAME = QStringLiteral("Anonymous");

QString _app_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return QString::fromStdString(exe.parent_path().string());
    return QDir::currentPath();
}

QString expand_home(const QString& path) {
    if (!path.startsWith(u'~')) return path;
    const int slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty()) return QDir::homePath() + rest;
    const QByteArray name = user.toLocal8Bit();
    if (const passwd* pw = ::getpwnam(name.constData()))
        return QString::fromLocal8Bit(pw->pw_dir) + rest;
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
    if (const auto* s = node->as_string()) return expand_home(QString::fromStdString(s->get()));
    throw Error(QStringLiteral("papyra.toml: paths.%1 must be a string").arg(QLatin1String(key)));
}

}  // namespace

Config _load_config() { return _load_config(_app_dir()); }

Config _load_config(const QString& app_dir) {
    const QString file = QDir(app_dir).filePath(QStringLiteral("papyra.toml"));
    toml::table doc;
    if (QFileInfo::exists(file)) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("%1: cannot read: %2").arg(file, f.errorString()));
        const QByteArray bytes = f.readAll();
        if (f.error() != QFileDevice::NoError)
            throw Error(QStringLiteral("%1: cannot read: %2").arg(file, f.errorString()));
        try {
            doc = toml::parse(std::string_view(bytes.constData(), size_t(bytes.size())),
                              file.toStdString());
        } catch (const toml::parse_error& e) {
            std::ostringstream msg;
            msg << e;
            throw Error(msg.str());
        }
    }
    const toml::table& paths = table_or_empty(doc, "paths");
    const toml::table& window = table_or_empty(doc, "window");
    const toml::table& user = table_or_empty(doc, "user");

    Config cfg;
    cfg.inbox = path_value(paths, "inbox", QStringLiteral("~/Documents/papyra/inbox"));
    cfg.outbox = path_value(paths, "outbox", QStringLiteral("~/Documents/papyra/inbox/outbox"));
    cfg.width = window["width"].value_or(cfg.width);
    cfg.min_height = window["min_height"].value_or(cfg.min_height);
    cfg.always_on_top = window["always_on_top"].value_or(cfg.always_on_top);
    if (auto name = user["name"].value<std::string>()) cfg.default_name = QString::fromStdString(*name);
    return cfg;
}

void apply_config(const Config& cfg, const QString& state_dir) {
    CFG = cfg;
    INBOX = cfg.inbox;
    OUTBOX = cfg.outbox;
    STRIP_WIDTH = cfg.width;
    MIN_HEIGHT = cfg.min_height;
    STATE_FILE = QDir(state_dir).filePath(QStringLiteral(".papyra_state.json"));
    // Joined as text so that a relative inbox stays relative, as configured.
    ARCHIVE = QDir::cleanPath(INBOX + QStringLiteral("/archive"));
    FOR_ARCHIVE = QDir::cleanPath(INBOX + QStringLiteral("/for_archive"));
    DB_PATH = QDir::cleanPath(ARCHIVE + QStringLiteral("/papyra.db"));
}

}  // namespace papyra
