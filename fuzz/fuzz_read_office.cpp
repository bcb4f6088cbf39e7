// Any bytes as an attached Office file of every kind (read as a ZIP package)
// and, wrapped into a one-part package, as the main XML part of each: no
// crash, no hang, no memory blow-up, and a section is never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "attach/attachment.h"

namespace {

// A ZIP holding `data` stored under `name`: the smallest package a reader takes.
QByteArray stored_zip(const QByteArray& name, const QByteArray& data) {
    auto le = [](QByteArray& out, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
    };
    QByteArray z("PK\x03\x04", 4);
    le(z, 20, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 4), le(z, 0, 4);
    le(z, std::uint32_t(data.size()), 4), le(z, std::uint32_t(data.size()), 4);
    le(z, std::uint32_t(name.size()), 2), le(z, 0, 2);
    z += name + data;
    const auto central = std::uint32_t(z.size());
    z += QByteArray("PK\x01\x02", 4);
    le(z, 20, 2), le(z, 20, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 4), le(z, 0, 4);
    le(z, std::uint32_t(data.size()), 4), le(z, std::uint32_t(data.size()), 4);
    le(z, std::uint32_t(name.size()), 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 4),
        le(z, 0, 4);
    z += name;
    const auto size = std::uint32_t(z.size()) - central;
    z += QByteArray("PK\x05\x06", 4);
    le(z, 0, 4), le(z, 1, 2), le(z, 1, 2), le(z, size, 4), le(z, central, 4), le(z, 0, 2);
    return z;
}

void check(const QByteArray& bytes, const char* name) {
    const std::optional<papyra::AttachmentText> t = papyra::read_attachment(
        {QString::fromLatin1(name), QStringLiteral("application/octet-stream"), {}, bytes});
    if (t && (!t->description.startsWith(u'*') || t->markdown.isEmpty())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const char* name : {"a.docx", "a.xlsx", "a.pptx", "a.odt", "a.ods", "a.odp"}) check(bytes, name);
    check(stored_zip("word/document.xml", bytes), "x.docx");
    check(stored_zip("xl/workbook.xml", bytes), "x.xlsx");
    check(stored_zip("ppt/presentation.xml", bytes), "x.pptx");
    QByteArray odf = stored_zip("content.xml", bytes);
    check(odf, "x.odt");
    return 0;
}
