#include "patterns/patterns.h"
#include "settings/error.h"
namespace papyra {
const PatternTemplate* find_template(const QString&) { return nullptr; }
QString fill_template(const PatternTemplate&, const QString&, const QString&, const QString&) { return {}; }
PatternResult generate_pattern(const QString& n, const QString&, const QString&) { throw Error(n + ": stub"); }
}
