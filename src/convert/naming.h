#pragma once
// The naming tools every generated file shares: the slug and the thread ID
// "TID_" YYYYMMDD "_" six digits "_" KIND "_" slug.
#include <QString>

#include <functional>

namespace papyra {

// Lower-case word characters and single hyphens, at most max_len code points.
QString slugify(const QString& text, int max_len = 50);

// A new thread ID; `pattern` is upper-cased. Reads the clock and draws the
// random field through the seam in settings/clock.h.
QString _make_tid(const QString& pattern, const QString& topic_slug);

struct NewDocument {
    QString path;  // the folder (OUTBOX) joined with the thread ID + ".md"
    QString tid;
    QString text;  // as given by text_for, with line feeds
};

// Writes OUTBOX/<thread ID>.md under a fresh thread ID of the given kind and
// slug, with the text that text_for gives for that thread ID. The file is only
// created when its name is free, and a taken name draws a new thread ID, so an
// existing document is never replaced; a hundred taken draws in a row mean the
// generator is stuck, and fail. Any other failure ends at once, leaving no file.
// `dir` empty is OUTBOX; an import writes into the archive's month folders.
NewDocument write_new_document(const QString& kind, const QString& slug,
                               const std::function<QString(const QString& tid)>& text_for,
                               const QString& dir = QString());

}  // namespace papyra
