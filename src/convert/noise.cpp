#include "convert/noise.h"
namespace papyra {
const std::array<const char*, 16> NOISE_STARTS{};
QString strip_noise(const QString& text) { return text; }  // stub
LineClass _is_noise_line(const QString&) { return LineClass::Content; }
QStringList& _trim_sig_tail(QStringList& lines) { return lines; }
}
