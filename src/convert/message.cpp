#include "convert/message.h"
#include "settings/error.h"
namespace papyra {
ParsedMessage parse_eml_bytes(const QByteArray&, const QString& name) { throw Error(name + ": stub"); }
ParsedMessage parse_eml(const QString& filepath) { return parse_eml_bytes({}, filepath); }
}
