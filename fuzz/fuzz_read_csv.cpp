// Any bytes as an attached CSV or TSV file: no crash, no hang, and a table
// whose every line is a row of cells ("|" inside a cell escaped).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>
#include <QStringList>

#include "attach/csv.h"
#include "attach/text_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool tabs = data[0] & 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const papyra::attach::CsvTable t = papyra::attach::read_csv(
        papyra::attach::decode_text(bytes, QByteArray()), tabs);
    const QStringList lines = t.markdown.split(u'\n');
    qsizetype pipes = -1;
    for (const QString& line : lines) {
        if (line.isEmpty() || line.startsWith(u'*')) break;  // the rows-left-out note
        if (!line.startsWith(u'|') || !line.endsWith(u'|')) std::abort();
        QString bare = line;
        bare.remove(QLatin1String("\\\\")).remove(QLatin1String("\\|"));
        if (pipes >= 0 && bare.count(u'|') != pipes) std::abort();  // every row as wide as the header
        pipes = bare.count(u'|');
    }
    if (lines.size() > papyra::attach::kCsvMaxRows + 4) std::abort();
    return 0;
}
