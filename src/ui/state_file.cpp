/*
 * Turns the remembered name, topic, window size and position into one line of JSON and back.
 * Writing throws when the file cannot be stored; reading reports no failure, since a file that
 * cannot be read or parsed gives an empty state. Within a readable object a bad value costs only
 * itself or its pair, so the other values survive.
 */
#include "ui/state_file.h"

#include "base/error.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>

namespace papyra {

QByteArray json_string(const QString& text) {
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    // Walking UTF-16 units writes a character beyond the BMP as the escapes of
    // its surrogate pair, as JSON requires.
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        switch (c) {
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c > 0x7f) {
                out += "\\u";
                out += hex[(c >> 12) & 0xf];
                out += hex[(c >> 8) & 0xf];
                out += hex[(c >> 4) & 0xf];
                out += hex[c & 0xf];
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
    return out;
}

QByteArray state_json(const SavedState& state) {
    // Name and topic are written even when absent, as empty strings, so an absent one reads back
    // as present but empty.
    QByteArray out = QByteArray("{\"name\": ") + json_string(state.name.value_or(QString())) +
                     QByteArray(", \"topic\": ") + json_string(state.topic.value_or(QString()));
    if (state.size)
        out += ", \"width\": " + QByteArray::number(state.size->width()) +
               ", \"height\": " + QByteArray::number(state.size->height());
    if (state.position)
        out += ", \"x\": " + QByteArray::number(state.position->x()) +
               ", \"y\": " + QByteArray::number(state.position->y());
    return out + '}';
}

QByteArray state_json(const QString& name, const QString& topic) {
    SavedState state;
    state.name = name;
    state.topic = topic;
    return state_json(state);
}

SavedState parse_state(const QByteArray& bytes) {
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    SavedState state;
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return state;
    const QJsonObject obj = doc.object();
    const QJsonValue name = obj.value(QLatin1String("name"));
    const QJsonValue topic = obj.value(QLatin1String("topic"));
    if (name.isString()) state.name = name.toString();
    if (topic.isString()) state.topic = topic.toString();
    // Whole numbers within what a screen can hold, or nothing.
    const auto whole = [&obj](const char* key) -> std::optional<int> {
        const QJsonValue v = obj.value(QLatin1String(key));
        if (!v.isDouble()) return std::nullopt;
        const double d = v.toDouble();
        // The cast cuts off a fraction, so 800.5 becomes 800, differs and is refused, while 800.0
        // passes.
        if (d != double(qint64(d)) || d < -100000 || d > 100000) return std::nullopt;
        return int(d);
    };
    const auto w = whole("width"), h = whole("height"), x = whole("x"), y = whole("y");
    // A size counts only with both sides above zero; a position may be negative, as on a screen
    // left of the main one.
    if (w && h && *w > 0 && *h > 0) state.size = QSize(*w, *h);
    if (x && y) state.position = QPoint(*x, *y);
    return state;
}

SavedState read_state_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    // readAll gives whatever it got before an error, so this check keeps a partly read file from
    // being parsed.
    if (f.error() != QFileDevice::NoError) return {};
    return parse_state(bytes);
}

void write_state_file(const QString& path, const SavedState& state) {
    // QSaveFile replaces the file only once the new content is complete, so a
    // full disk cannot leave half a state file behind; where the folder itself
    // cannot take a temporary file it writes in place.
    QSaveFile f(path);
    f.setDirectWriteFallback(true);
    const QByteArray bytes = state_json(state);
    // The steps stop at the first that fails, and a short write counts as a failure. Unless it
    // writes in place, QSaveFile without a commit drops its temporary file and the old state file
    // stays.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw Error(QStringLiteral("%1: cannot write: %2").arg(path, f.errorString()));
}

}  // namespace papyra
