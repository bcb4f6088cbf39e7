#pragma once
// An OLE object that Outlook attaches (attach method 6) is a storage of its
// own. The two kinds that carry a file: "\x01Ole10Native", whose packager
// record holds the file's label and bytes (or, for an OLE 1 object, only the
// object's native bytes), and "Package", whose stream is the file itself.
#include <QByteArray>
#include <QString>

#include <optional>

namespace papyra {

struct OleFile {
    QString label;  // the packaged file's name as the record gives it; may be empty
    QByteArray data;
};

// The file in an "\x01Ole10Native" stream: the packager record's file when
// the stream is one, else the bytes after the leading size. Nothing when the
// stream is too short to hold its size.
std::optional<OleFile> ole10_native_file(const QByteArray& stream);

}  // namespace papyra
