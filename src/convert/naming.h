#pragma once
// The naming tools every generated file shares: the slug and the thread ID
// "TID_" YYYYMMDD "_" six digits "_" KIND "_" slug.
#include <QString>

namespace papyra {

// Lower-case word characters and single hyphens, at most max_len code points.
QString slugify(const QString& text, int max_len = 50);

// A new thread ID; `pattern` is upper-cased. Reads the clock and draws the
// random field through the seam in settings/clock.h.
QString _make_tid(const QString& pattern, const QString& topic_slug);

}  // namespace papyra
