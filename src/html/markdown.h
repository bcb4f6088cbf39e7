#pragma once
// HTML bodies to Markdown for an AI reader: no wrapping, no images, emphasis
// marks, one line break between blocks, inline links with targets in angle
// brackets (mailto targets without them, so the noise rules cannot eat the
// address), same-document "#" links reduced to their text, data tables as
// pipe tables and layout tables as the flow of their cells. Text a reader
// cannot see (hidden elements, zero-width characters) never reaches the output.
#include <QString>

namespace papyra {

QString convert_html(const QString& html_content);
// The same, and the number of style rules left out because the style model
// cannot evaluate them although they would hide text (see html/style.h).
QString convert_html(const QString& html_content, int& unread_style_rules);

}  // namespace papyra
