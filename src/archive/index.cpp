#include "archive/index.h"
#include "settings/error.h"
namespace papyra {
void _init_db() {}
Headers _extract_headers(const QString&) { return {}; }
QString content_type_for(const QString&) { return "email"; }
QString format_archived_at(const LocalTime&) { return {}; }
QString archive_file(const QString& p, const QString&, const QString&, const QString&, const QString&, const QString&) { throw Error(p + ": stub"); }
QString archive_markdown(const QString& p) { throw Error(p + ": stub"); }
}
