#pragma once
// Removes signatures, disclaimers, phone blocks and device footers from each
// message of a reply chain separately, by fixed line rules.
#include <QString>
#include <QStringList>
#include <array>

namespace papyra {

enum class LineClass { Noise, Skip, Content };

extern const std::array<const char*, 16> NOISE_STARTS;

QString strip_noise(const QString& text);

// `stripped` is a line already trimmed of white space at both ends.
LineClass _is_noise_line(const QString& stripped);

// Drops trailing blank, job-title and name lines in place; gives the list back.
QStringList& _trim_sig_tail(QStringList& lines);

}  // namespace papyra
