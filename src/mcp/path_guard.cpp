#include "mcp/path_guard.h"

#include "base/error.h"
#include "settings/settings.h"

#include <QFileInfo>

namespace papyra {
namespace {

bool inside(const QString& real, const QString& folder) {
    const QString root = QFileInfo(folder).canonicalFilePath();  // empty when missing
    if (root.isEmpty()) return false;
    if (root == QLatin1String("/")) return true;
    return real == root || real.startsWith(root + u'/');
}

}  // namespace

QString guarded_file(const QString& path) {
    if (path.isEmpty()) throw Error("The path is empty.");
    const QFileInfo info(path);
    QString real = info.canonicalFilePath();
    if (real.isEmpty()) throw Error(QStringLiteral("%1: no such file").arg(path));
    if (!inside(real, INBOX) && !inside(real, OUTBOX))
        throw Error(QStringLiteral("%1: refused: only files inside the inbox folder (%2) or the "
                                   "outbox (%3) can be read")
                        .arg(path, INBOX, OUTBOX));
    if (!QFileInfo(real).isFile()) throw Error(QStringLiteral("%1: not a regular file").arg(path));
    return real;
}

}  // namespace papyra
