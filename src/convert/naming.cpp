#include "convert/naming.h"
namespace papyra {
QString slugify(const QString& text, int) { return text; }  // stub
QString _make_tid(const QString& pattern, const QString& slug) { return "TID_20240307_000042_" + pattern.toUpper() + "_" + slug; }
}
