// The backfill: the outbox's documents filed into the archive, each with
// its row and its attachment folder. (The inbox's messages are converted
// first, by convert_inbox, which files them.)
#include "archive/index.h"
#include "archive/index_detail.h"
#include "archive/search.h"
#include "archive/sqlite.h"
#include "archive/walk.h"
#include "base/error.h"
#include "base/files.h"
#include "convert/intake.h"
#include "settings/settings.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace papyra {
namespace {

// One commit makes a batch durable; a commit per document made a backfill of
// thousands take minutes, while a batch that holds the write lock for long
// would make the strip's own archiving wait. A batch ends at whichever limit
// comes first.
constexpr int BATCH_FILES = 500;
constexpr qint64 BATCH_MS = 250;

// Ends a run that passed files over and had nowhere to list them.
void raise_skipped(const QStringList& skipped) {
    if (!skipped.isEmpty()) throw Error(skipped.join(u'\n'));
}

}  // namespace

int backfill_outbox() {
    QStringList skipped;
    const int count = backfill_outbox(skipped);
    raise_skipped(skipped);
    return count;
}

int backfill_outbox(QStringList& skipped, const Progress& progress) {
    skipped.clear();
    const QStringList documents = direct_files(OUTBOX, QStringLiteral(".md"));
    const int total = int(documents.size());
    int done = 0;
    const auto step = [&] {
        ++done;
        if (progress) progress(done, total);
    };
    int count = 0;
    if (!documents.isEmpty()) {
        _init_db();
        sql::Connection db(DB_PATH);
        const auto stranded = [&db](const QString& aside, const QString& from) {
            _row_follows(db, aside, from);
        };
        for (qsizetype next = 0; next < documents.size();) {
            // A kill before the commit leaves this batch's documents filed
            // but not indexed, which the rebuild mends; none is ever lost.
            sql::Transaction tx(db);
            QElapsedTimer batch;
            batch.start();
            int in_batch = 0;
            try {
                for (; next < documents.size() && in_batch < BATCH_FILES && batch.elapsed() < BATCH_MS;
                     ++next) {
                    const QString& path = documents.at(next);
                    step();
                    QString text;
                    Headers h;
                    QString aside;
                    QString dst;
                    const LocalTime t = now();
                    // A document that cannot be read or moved stays where
                    // it is, named; the others are filed. A failure of the
                    // index ends the run.
                    try {
                        text = _read_markdown(path);
                    } catch (const Error& e) {
                        skipped << QString::fromUtf8(e.what());
                        continue;
                    }
                    h = _extract_headers(text);
                    QString folder_problem;
                    try {
                        dst = _move_to_archive(path, t, &aside, stranded, &folder_problem);
                    } catch (const FileError& e) {
                        skipped << QString::fromUtf8(e.what());
                        continue;
                    }
                    if (!folder_problem.isEmpty())
                        skipped << QStringLiteral("%1 is archived, but its attachments are not beside it: %2")
                                       .arg(readable(dst), folder_problem);
                    ++in_batch;
                    _index_moved(db, dst, aside, t, h, text, content_type_for(QFileInfo(path).fileName()));
                    ++count;
                }
                tx.commit();
            } catch (const Error& e) {
                if (in_batch == 0) throw;
                throw Error(QString::fromUtf8(e.what()) +
                            QStringLiteral("\nDocuments filed since the last commit are not indexed yet; "
                                           "\"papyra reindex\" indexes them."));
            }
        }
    }
    return count;
}

}  // namespace papyra
