#pragma once
// The archive index: one FTS5 table `emails` in DB_PATH, one row per archived
// Markdown file name. Every operation opens its own connection and closes it
// before it returns; every write runs in one BEGIN IMMEDIATE transaction.
#include "base/clock.h"

#include <QString>

namespace papyra {

struct Headers {
    QString subject;
    QString sender;
    QString date;
};

// Creates ARCHIVE, the database file and the table when missing.
void _init_db();

// Subject, sender and date. A converted message's header block ("# " title,
// empty line, "**Name:**" field lines among which From and Date, empty line,
// "---") is the only source of its values, first value winning, with the
// document's escaping undone. Any other text (starters, notes) is read from
// its first 12 lines (split at line feeds only); the last fitting line wins.
// Each value is one line: CR, VT, FF, NEL and the Unicode line and paragraph
// separators in it become blanks.
Headers _extract_headers(const QString& markdown);

// A document's line ends as LF: CR LF ends a line; a lone CR does not, except
// in a text without any line feed (old Mac text), where CR is the only line
// end there is.
QString _lines_from_document(QString text);

// "pattern" for a name beginning "TID_" (case as written), "email" otherwise,
// and "email" for a converted message: "TID_" YYYYMMDD "_" six digits
// "_EMAIL_" at the start of its name.
QString content_type_for(const QString& filename);

// "YYYY-MM-DDTHH:MM:SS" plus ".ffffff" unless the microseconds are zero.
QString format_archived_at(const LocalTime& t);

// Moves md_path into the dated archive folder and indexes it with exactly the
// values given; gives the new path.
QString archive_file(const QString& md_path, const QString& subject = QString(),
                     const QString& sender = QString(), const QString& date_str = QString(),
                     const QString& body = QString(), const QString& content_type = QStringLiteral("email"));

// The archiving steps: read as UTF-8 text, extract the headers, apply the
// content type rule, archive_file. Gives the new path.
QString archive_markdown(const QString& md_path);

// A new version of a document archived moments ago from for_archive: the same
// steps, but md_path is moved over `archived` and that file's row holds the
// new text. Gives `archived`.
QString rearchive_markdown(const QString& md_path, const QString& archived);

}  // namespace papyra
