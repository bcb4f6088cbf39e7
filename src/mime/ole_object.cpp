#include "mime/ole_object.h"

#include "mime/charset.h"
#include "mime/mapi.h"

namespace papyra {
namespace {

// A NUL-ended string of the record, read in the ANSI code page Windows
// packages use; the reader is left after its NUL, or failed without one.
QString c_string(const QByteArray& b, mapi::LeReader& r) {
    const qsizetype from = r.pos();
    const qsizetype nul = b.indexOf('\0', from);
    if (nul < 0) {
        r.skip(std::uint64_t(b.size()) + 1);  // marks the reader failed
        return {};
    }
    r.skip(std::uint64_t(nul - from + 1));
    return decode_charset(b.mid(from, nul - from), "windows-1252");
}

}  // namespace

std::optional<OleFile> ole10_native_file(const QByteArray& stream) {
    mapi::LeReader r(stream);
    const std::uint32_t total = r.u32();
    if (!r.ok()) return std::nullopt;
    // The native bytes of an OLE 1 object that is no package: all there is.
    OleFile native{QString(),
                   stream.mid(4, qsizetype(std::min<std::uint64_t>(total, std::uint64_t(r.left()))))};
    // A packager record: a flag word, the label, the original path, a
    // reserved word, the temporary path with its length, then the file.
    r.u16();
    OleFile file;
    file.label = c_string(stream, r);
    c_string(stream, r);
    r.u32();
    const std::uint32_t temp_len = r.u32();
    r.skip(temp_len);
    const std::uint32_t size = r.u32();
    if (!r.ok() || size > std::uint32_t(r.left())) return native;
    file.data = r.take(size);
    // The label is a file name, not a path.
    file.label = file.label.mid(std::max(file.label.lastIndexOf(u'\\'), file.label.lastIndexOf(u'/')) + 1);
    return file;
}

}  // namespace papyra
