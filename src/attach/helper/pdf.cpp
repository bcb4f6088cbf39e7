#include "attach/helper/readers.h"
#include "attach/helper/shown_text.h"

#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <chrono>
#include <memory>

namespace papyra::attach::helper {

namespace {

using Clock = std::chrono::steady_clock;

// The longest prefix of at most `max` bytes that ends on a whole UTF-8 character.
std::size_t utf8_prefix(const std::string& s, std::size_t max) {
    if (s.size() <= max) return s.size();
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

void refuse(Answer& answer, std::string_view status) {
    wire::Reply reply;
    reply.status.assign(status);
    answer.head(reply);
    answer.end();
}

}  // namespace

void read_pdf(const wire::Request& request, Answer& answer) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(request.ms);
    if (request.data.size() > std::size_t(INT32_MAX)) return refuse(answer, wire::kDamaged);
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(request.data.data(), int(request.data.size())));
    if (!doc) return refuse(answer, wire::kDamaged);
    // Before anything else is asked: a locked document's page count is not
    // to be had (the library crashes on it).
    if (doc->is_locked()) return refuse(answer, wire::kEncrypted);
    const int pages = doc->pages();
    wire::Reply head;
    head.units_total = std::uint64_t(pages > 0 ? pages : 0);
    answer.head(head);
    // Every character takes at least one byte: past three bytes a character
    // wanted, the text is surely longer than will be shown, and the pages
    // after it are not read.
    const std::size_t max_bytes = std::size_t(request.max_chars) * 3 + 4;
    std::size_t bytes = 0;
    const PageChecker checker;
    for (int i = 0; i < pages && std::uint64_t(i) < request.max_pages && bytes < max_bytes; ++i) {
        const auto t0 = Clock::now();
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        wire::Unit unit = page ? checker.shown_text(*page, deadline) : wire::Unit{};
        unit.text.resize(utf8_prefix(unit.text, max_bytes - bytes));
        bytes += unit.text.size();
        unit.micros = std::uint64_t(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
        const bool out_of_time = !unit.checked;
        answer.unit(unit);
        // Past the time, no page after this one is checked either.
        if (out_of_time) break;
    }
    answer.end();
}

}  // namespace papyra::attach::helper
