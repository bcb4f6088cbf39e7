#include "attach/helper/shown_text.h"

#include "attach/helper/page_lines.h"

#include "base/visibility.h"

#include <poppler-image.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

namespace papyra::attach::helper {

namespace {

// Below 0.15 of its height per character a word is squeezed past reading
// (1 % horizontal scaling, say); a normal face runs 0.4 to 0.6.
constexpr double kMinWidthPerChar = 0.15;
// At least this many pixels, and this share of the box, must show the word.
constexpr int kMinShownPixels = 3;
constexpr int kMinShownPercent = 2;

constexpr std::uint32_t kPaper = 0xFFFFFFFFu;


std::vector<Word> words_of(const poppler::page& page) {
    std::vector<Word> words;
    for (const poppler::text_box& box : page.text_list()) {
        Word w;
        const poppler::byte_array utf8 = box.text().to_utf8();
        w.text.assign(utf8.begin(), utf8.end());
        if (w.text.empty()) continue;
        const poppler::rectf r = box.bbox();
        w.left = r.left();
        w.top = r.top();
        w.right = r.right();
        w.bottom = r.bottom();
        w.rotation = ((box.rotation() % 4) + 4) % 4;
        w.space_after = box.has_space_after();
        words.push_back(std::move(w));
    }
    return words;
}

Rgb rgb_of(std::uint32_t argb) {
    return Rgb{double((argb >> 16) & 0xFF), double((argb >> 8) & 0xFF), double(argb & 0xFF)};
}

// The rendered page, as 0xAARRGGBB pixels.
class Picture {
public:
    explicit Picture(const poppler::image& image)
        : data_(image.const_data()),
          width_(image.width()),
          height_(image.height()),
          stride_(image.bytes_per_row()) {}

    int width() const { return width_; }
    int height() const { return height_; }
    std::uint32_t at(int x, int y) const {
        std::uint32_t p;
        std::memcpy(&p, data_ + std::ptrdiff_t(y) * stride_ + std::ptrdiff_t(x) * 4, 4);
        return p | 0xFF000000u;  // the page is opaque: paper under everything
    }

private:
    const char* data_;
    int width_, height_, stride_;
};

// Whether a pixel differs from a background by the shared threshold. The
// answers are kept, since a page's words are mostly of a few colours (the
// shades of antialiased glyphs among them) on a few backgrounds.
class StandsOut {
public:
    bool operator()(std::uint32_t pixel, std::uint32_t background) {
        if (pixel == background) return false;
        const std::uint64_t key = std::uint64_t(pixel) << 32 | background;
        Entry& e = cache_[(key * 0x9E3779B97F4A7C15ull) >> (64 - kBits)];
        if (!e.used || e.key != key) {
            e = Entry{key, true, !too_faint(rgb_of(pixel), rgb_of(background))};
        }
        return e.answer;
    }

private:
    static constexpr int kBits = 12;
    struct Entry {
        std::uint64_t key = 0;
        bool used = false, answer = false;
    };
    std::vector<Entry> cache_ = std::vector<Entry>(std::size_t(1) << kBits);
};

// The most common colour of the one-pixel ring just outside the pixel box
// [x0, x1) x [y0, y1), where it lies on the page; the paper where none does.
std::uint32_t ring_colour(const Picture& pic, int x0, int y0, int x1, int y1,
                          std::vector<std::uint32_t>& ring) {
    ring.clear();
    const auto take = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < pic.width() && y < pic.height()) ring.push_back(pic.at(x, y));
    };
    for (int x = x0 - 1; x <= x1; ++x) {
        take(x, y0 - 1);
        take(x, y1);
    }
    for (int y = y0; y < y1; ++y) {
        take(x0 - 1, y);
        take(x1, y);
    }
    if (ring.empty()) return kPaper;
    std::sort(ring.begin(), ring.end());
    std::uint32_t best = ring.front();
    std::size_t best_run = 0;
    for (std::size_t i = 0; i < ring.size();) {
        std::size_t j = i;
        while (j < ring.size() && ring[j] == ring[i]) ++j;
        if (j - i > best_run) {
            best_run = j - i;
            best = ring[i];
        }
        i = j;
    }
    return best;
}

// Whether a person sees the word on the rendered page (`scale` pixels a point).
//
// Beside the ring's colour, the word must also stand out from the colour that
// fills most of its own box where that is another: a bar painted just over a
// word (a redaction) leaves the ring as it was, and covers the word all the
// same; a label's fill that fits its word shows the word in another colour.
bool shown(const Word& w, const Picture& pic, double scale, StandsOut& stands_out,
           std::vector<std::uint32_t>& ring) {
    if (w.height() < kMinTextPt) return false;
    if (w.length() < kMinWidthPerChar * w.height() * double(utf8_chars(w.text))) return false;
    // Clipped to the crop box, which the rendered page is.
    const int x0 = std::max(0, int(std::floor(w.left * scale)));
    const int y0 = std::max(0, int(std::floor(w.top * scale)));
    const int x1 = std::min(pic.width(), int(std::ceil(w.right * scale)));
    const int y1 = std::min(pic.height(), int(std::ceil(w.bottom * scale)));
    if (x0 >= x1 || y0 >= y1) return false;  // outside the crop box
    const std::uint32_t background = ring_colour(pic, x0, y0, x1, y1, ring);
    const long long area = (long long)(x1 - x0) * (y1 - y0);
    const long long enough = std::max<long long>(kMinShownPixels, (area * kMinShownPercent + 99) / 100);
    // One pass: the pixels standing out from the ring, and the colour that
    // fills most of the box if one does (Boyer and Moore's majority vote).
    long long against_ring = 0, votes = 0;
    std::uint32_t fill = background;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t p = pic.at(x, y);
            against_ring += stands_out(p, background) ? 1 : 0;
            if (votes == 0) fill = p;
            votes += p == fill ? 1 : -1;
        }
    if (against_ring < enough) return false;
    if (fill == background) return true;
    // Where no colour fills most of the box the vote's winner is one of
    // many, and a word stands out from it as it does from the ring.
    long long against_fill = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            if (stands_out(pic.at(x, y), fill) && ++against_fill >= enough) return true;
        }
    return false;
}

}  // namespace

PageChecker::PageChecker() {
    renderer_.set_paper_color(kPaper);
    renderer_.set_image_format(poppler::image::format_argb32);
    renderer_.set_render_hint(poppler::page_renderer::antialiasing, false);
    renderer_.set_render_hint(poppler::page_renderer::text_antialiasing, true);
}

wire::Unit PageChecker::shown_text(const poppler::page& page,
                                   std::chrono::steady_clock::time_point deadline) const {
    wire::Unit unit;
    const std::vector<Word> words = words_of(page);
    if (words.empty()) return unit;  // nothing to check, nothing rendered
    unit.checked = false;
    if (std::chrono::steady_clock::now() >= deadline) return unit;
    const poppler::rectf crop = page.page_rect(poppler::crop_box);
    const double area = std::abs(crop.width() * crop.height());
    // A point is a pixel at 72 dpi; a larger page goes below, with room for
    // the pixels the library rounds up.
    const double dpi = area > kMaxPagePixels ? 72.0 * std::sqrt(kMaxPagePixels / area) * 0.999 : 72.0;
    const poppler::image image = renderer_.render_page(&page, dpi, dpi);
    if (!image.is_valid() || image.width() <= 0 || image.height() <= 0 ||
        image.format() != poppler::image::format_argb32)
        return unit;
    const Picture pic(image);
    unit.pixels = std::uint64_t(pic.width()) * std::uint64_t(pic.height());
    std::vector<bool> kept(words.size());
    std::vector<std::uint32_t> ring;
    StandsOut stands_out;
    for (std::size_t i = 0; i < words.size(); ++i)
        kept[i] = shown(words[i], pic, dpi / 72.0, stands_out, ring);
    unit.text = page_text(words, kept);
    unit.checked = true;
    return unit;
}

}  // namespace papyra::attach::helper
