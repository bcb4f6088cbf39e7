#pragma once
// The index's two tables and every write to them. `emails` is the full-text
// table exactly as before; `messages` holds one row per document beside it,
// under the same rowid, which every writer of `emails` sets itself so that a
// row of one table never meets a stranger's row of the other. Every function
// here runs inside the caller's transaction and writes both tables or neither.
#include "archive/facts.h"
#include "archive/index.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace papyra {
namespace sql {
class Connection;
}

// PRAGMA user_version of an index with both tables filled by this version.
// 0 is an index written before the side table; reindex brings it up.
inline constexpr int SCHEMA_VERSION = 1;

inline constexpr const char* MESSAGES_SQL =
    "CREATE TABLE IF NOT EXISTS messages(doc_rowid INTEGER PRIMARY KEY, date_utc, from_addr, recipients, "
    "attachment_names, has_attachment, kind, message_id, in_reply_to, refs, thread_id, source_path, "
    "source_sha256)";

// The side table with its lookups, inside the caller's transaction. An index
// without rows yet is marked current; one with rows of an older version keeps
// its mark until a rebuild has given every row its side row.
void _add_side_table(sql::Connection& db);
int _schema_version(sql::Connection& db);
void _set_schema_version(sql::Connection& db, int version);

struct DocumentRow {
    QString path;  // in the form of the file layer
    Headers headers;
    QString body;
    QString archived_at;
    QString content_type;
};

// A new pair of rows under a rowid above every one in use; gives it.
std::int64_t _insert_document(sql::Connection& db, const DocumentRow& doc, const SideRow& side);
// Both rows of rowid written anew (the side row created when missing).
void _replace_document(sql::Connection& db, std::int64_t rowid, const DocumentRow& doc, const SideRow& side);
void _delete_document(sql::Connection& db, std::int64_t rowid);
std::optional<SideRow> _side_row(sql::Connection& db, std::int64_t rowid);

// A pair of rows under a rowid the caller chose, through statements
// prepared once: for a rebuild, which writes every row anew.
class RowWriter {
public:
    explicit RowWriter(sql::Connection& db);
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;
    void insert(std::int64_t rowid, const DocumentRow& doc, const SideRow& side);

private:
    struct Statements;
    std::unique_ptr<Statements> st_;
};

// The rowids whose filename is exactly name (see _delete_rows_named), oldest
// first.
std::vector<std::int64_t> _rows_named(sql::Connection& db, const QString& name);

}  // namespace papyra
