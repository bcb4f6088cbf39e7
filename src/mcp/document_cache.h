#pragma once
// convert_email's last converted documents, so that paging through a slow
// message with offsets converts it once. A document is known by the path it
// was asked by and the file's device, inode, size and modification and
// change times: a file that changes in any of them is converted again.
#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/stat.h>

namespace papyra {

inline constexpr int kCachedDocuments = 8;

struct ConvertedDocument {
    QByteArray markdown;  // UTF-8
    QString digest;       // the first 16 hex digits of its SHA-256
};

// The document for the file at `path` whose status is `st`: the kept one when
// the file is the one it was made from, else `convert()`'s, kept in place of
// the one used longest ago. `convert` may throw; nothing is kept then.
ConvertedDocument converted_document(const QString& path, const struct stat& st,
                                     const std::function<QByteArray()>& convert);

// How many conversions converted_document() has run (for the tests).
qint64 conversions_run();

}  // namespace papyra
