/*
 * Finds where the delimiter lines of a boundary stand in a raw message, remembering each answer so
 * that repeated questions cost nothing. has_open walks through the hits of first, while field_led
 * guesses a boundary from the text itself. One counter, scanned_, is shared by the searches of all
 * boundaries, so what one spends is gone for the others.
 */
#include "mime/raw_search.h"

namespace papyra::raw {

std::pair<Delimiter, qsizetype> DelimiterSearch::first(qsizetype from, const QByteArray& boundary) {
    const QByteArray needle = "--" + boundary;
    Search& memo = searches_[boundary];
    // A hit at 50 found from 10 answers every start in 10..50, since nothing stands between; 51
    // needs a new search.
    if (memo.from >= 0 && from >= memo.from && from <= memo.at) return {memo.kind, memo.at};
    memo = Search{from, b_.size(), Delimiter::None};
    const qsizetype budget = kScanBudget * (b_.size() + 1);
    for (qsizetype at = from; scanned_ <= budget && (at = b_.indexOf(needle, at)) >= 0; at += needle.size()) {
        scanned_ += at + needle.size() - from;
        from = at + needle.size();
        if (at > 0 && b_.at(at - 1) != '\n') continue;
        const Delimiter d = delimiter_kind(b_, line_at(b_, at), boundary);
        if (d != Delimiter::None) {
            memo.at = at;
            memo.kind = d;
            break;
        }
    }
    // The failed last indexOf read the rest of the message too, so that is charged as well.
    if (memo.kind == Delimiter::None && scanned_ <= budget) scanned_ += b_.size() - from;
    return {memo.kind, memo.at};
}

QByteArray DelimiterSearch::field_led(qsizetype from) {
    if (led_.from >= 0 && from >= led_.from && from <= led_.at) return led_.boundary;
    led_.from = from;
    for (qsizetype at = from; at < b_.size();) {
        const Line l = line_at(b_, at);
        if (l.end - l.begin > 2 && b_.at(l.begin) == '-' && b_.at(l.begin + 1) == '-' &&
            is_field(b_, line_at(b_, l.next))) {
            qsizetype end = l.end;
            while (end > l.begin + 2 && is_wsp(b_.at(end - 1))) --end;
            led_.at = l.begin;
            led_.boundary = b_.mid(l.begin + 2, end - l.begin - 2);
            return led_.boundary;
        }
        at = l.next;
    }
    led_.at = b_.size();
    led_.boundary.clear();
    return {};
}

bool DelimiterSearch::has_open(qsizetype from, const QByteArray& boundary) {
    for (;;) {
        const auto [kind, at] = first(from, boundary);
        if (kind == Delimiter::None) return false;
        if (kind == Delimiter::Open) return true;
        from = line_at(b_, at).next;
    }
}

}  // namespace papyra::raw
