#include "mcp/search_json.h"

#include "archive/query.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <exception>

namespace papyra {
namespace {

// QJsonObject sorts its keys, so each value is written on its own and the
// object is put together here in the order the caller chose.
QByteArray json_string(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);  // without "[" and "]"
}

}  // namespace

QByteArray json_line(std::initializer_list<std::pair<const char*, QString>> members) {
    QByteArray out = "{";
    for (const auto& [name, value] : members) {
        if (out.size() > 1) out += ',';
        out += json_string(QString::fromUtf8(name)) + ':' + json_string(value);
    }
    out += "}\n";
    return out;
}

QByteArray search_row_line(const SearchRow& r) {
    return json_line({{"path", r.path},
                      {"filename", r.filename},
                      {"subject", r.subject},
                      {"sender", r.sender},
                      {"date_str", r.date_str},
                      {"content_type", r.content_type},
                      {"archived_at", r.archived_at},
                      {"snippet", r.snippet},
                      {"message_path", r.message_path},
                      {"date", r.date},
                      {"thread", r.thread}});
}

QString search_failure_text(const QString& query, const char* failure) {
    QString text = QStringLiteral("Error: ") + QString::fromUtf8(failure);
    try {
        if (query_size_problem(query).isEmpty() && !fts_query_is_valid(query))
            text += u'\n' + query_hint(query);
    } catch (const std::exception&) {
        // no advice beats wrong advice
    }
    return text;
}

}  // namespace papyra
