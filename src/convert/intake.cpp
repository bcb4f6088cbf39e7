#include "convert/intake.h"
#include "settings/error.h"
namespace papyra {
IntakeResult process_eml(const QString& p) { throw Error(p + ": stub"); }
std::optional<QString> _archive_eml(const QString&) { return std::nullopt; }
}
