#pragma once
// The one rule for whether a person can see text: every reader that decides
// it (the HTML converter, the Office and OpenDocument readers, RTF, and the
// PDF helper over the rendered page) asks here, so the thresholds cannot
// drift apart. Header-only, with no dependencies, because the PDF helper is a
// separate program that links nothing of ours.
//
// Text cannot be seen when its colour's contrast ratio to what lies behind it
// is below 1.25:1, or when it is smaller than 1.5 pt (2 px). Below those a
// word is unreadable on any screen, and above them hiding text stops being a
// cheap trick: the thresholds are the line between a stranger's hidden
// instruction and a faint but real word, which must still be shown.
#include <algorithm>
#include <cmath>

namespace papyra {

// A colour, 0..255 per channel. Black unless set: a reader that means white
// says so (kWhite), so a missing value is never silently taken for paper.
struct Rgb {
    double r = 0, g = 0, b = 0;
};

inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};

inline constexpr double kMinContrast = 1.25;  // ratio, as WCAG computes it
inline constexpr double kMinTextPt = 1.5;
inline constexpr double kMinTextPx = 2.0;

// WCAG 2 relative luminance, 0 (black) to 1 (white).
inline double relative_luminance(const Rgb& c) {
    const auto channel = [](double v) {
        v /= 255;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

inline double contrast_ratio(const Rgb& a, const Rgb& b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` painted with `alpha` (0..1) over `under`.
inline Rgb blend(const Rgb& top, double alpha, const Rgb& under) {
    return Rgb{top.r * alpha + under.r * (1 - alpha), top.g * alpha + under.g * (1 - alpha),
               top.b * alpha + under.b * (1 - alpha)};
}

// Text of this colour cannot be told from this background.
inline bool too_faint(const Rgb& text, const Rgb& background) {
    return contrast_ratio(text, background) < kMinContrast;
}

// A font size too small to read, zero included (font-size:0 is the oldest
// trick). Formats where zero or a missing value means "not set" resolve that
// before they ask.
inline bool too_small_pt(double points) { return points < kMinTextPt; }
inline bool too_small_px(double pixels) { return pixels < kMinTextPx; }

}  // namespace papyra
