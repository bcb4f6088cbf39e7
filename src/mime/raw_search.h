#pragma once
// Where the delimiter lines of a boundary stand in a raw message, for the
// pre-read (see raw_mend.h). Every search goes on from where the last one
// for the same boundary stopped when it can, and all searches together read
// at most kScanBudget times the message: past that, a boundary not found yet
// counts as absent (only a message built to be slow gets there). Internal to
// the mime room.
#include "mime/raw_lines.h"

#include <QByteArray>
#include <QHash>

#include <utility>

namespace papyra::raw {

class DelimiterSearch {
public:
    explicit DelimiterSearch(const QByteArray& bytes) : b_(bytes) {}

    // The kind and place of the first delimiter line of `boundary` at or
    // after `from`; the size of the message when there is none.
    std::pair<Delimiter, qsizetype> first(qsizetype from, const QByteArray& boundary);

    // Whether an opening delimiter of `boundary` stands at or after `from`.
    bool has_open(qsizetype from, const QByteArray& boundary);

    // The first "--" line that a header field follows, as a boundary; empty
    // when there is none. The answer for one position holds for every later
    // one up to the line found.
    QByteArray field_led(qsizetype from);

private:
    // What a search found: from `from` on, the first hit is at `at` (the
    // size of the message: none).
    struct Search {
        qsizetype from = -1, at = -1;
        Delimiter kind = Delimiter::None;
    };
    struct LedSearch {
        qsizetype from = -1, at = -1;
        QByteArray boundary;
    };
    static constexpr qsizetype kScanBudget = 16;
    const QByteArray& b_;
    QHash<QByteArray, Search> searches_;
    LedSearch led_;
    qsizetype scanned_ = 0;
};

}  // namespace papyra::raw
