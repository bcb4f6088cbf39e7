/*
 * Hands the HTML back as it came, tags included.
 */
#include "convert/html_markdown.h"
namespace papyra {
QString convert_html(const QString& html_content) { return html_content; }  // stub
}
