#include "attach/helper/readers.h"

#include <poppler-document.h>
#include <poppler-page.h>

#include <memory>

namespace papyra::attach::helper {

namespace {

// The longest prefix of at most `max` bytes that ends on a whole UTF-8 character.
std::size_t utf8_prefix(const std::string& s, std::size_t max) {
    if (s.size() <= max) return s.size();
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

wire::Reply read_pdf(const wire::Request& request) {
    wire::Reply reply;
    if (request.data.size() > std::size_t(INT32_MAX)) {
        reply.status = wire::kDamaged;
        return reply;
    }
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(request.data.data(), int(request.data.size())));
    if (!doc) {
        reply.status = wire::kDamaged;
        return reply;
    }
    // Before anything else is asked: a locked document's page count is not
    // to be had (the library crashes on it).
    if (doc->is_locked()) {
        reply.status = wire::kEncrypted;
        return reply;
    }
    const int pages = doc->pages();
    reply.units_total = std::uint64_t(pages > 0 ? pages : 0);
    // Every character takes at least one byte: past three bytes a character
    // wanted, the text is surely longer than will be shown, and the pages
    // after it are not read.
    const std::size_t max_bytes = std::size_t(request.max_chars) * 3 + 4;
    std::size_t bytes = 0;
    for (int i = 0; i < pages && std::uint64_t(i) < request.max_pages && bytes < max_bytes; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        std::string text;
        if (page) {
            const poppler::byte_array utf8 = page->text().to_utf8();
            text.assign(utf8.begin(), utf8.end());
        }
        text.resize(utf8_prefix(text, max_bytes - bytes));
        bytes += text.size();
        reply.units.push_back(std::move(text));
    }
    return reply;
}

}  // namespace papyra::attach::helper
