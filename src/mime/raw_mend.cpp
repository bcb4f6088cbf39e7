#include "mime/raw_mend.h"

#include "mime/raw_lines.h"
#include "mime/raw_search.h"
#include "mime/raw_sink.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cctype>

#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace papyra {
namespace {

using namespace raw;

// A boundary longer than any real mail needs is written as a short one:
// GMime does not find delimiters beyond a length.
constexpr qsizetype kLongBoundary = 200;
// Reading limits: how deep multiparts nest, how many parts a message has, how
// many fields a header block keeps. What lies beyond is counted as not read.
constexpr int kMaxDepth = 64;
constexpr int kMaxParts = 5000;
constexpr int kMaxFields = 1000;

struct Frame {
    QByteArray boundary;   // as the delimiter lines in the content spell it
    QByteArray written;    // as the delimiter lines are written for GMime
    QByteArray declared;   // the declared boundary, when the content spells another
    QByteArray fold_tail;  // a boundary folded in its field: what a delimiter's continuation line holds
    bool digest = false;
};

class Mender {
public:
    explicit Mender(const QByteArray& in) : b_(in), out_(in, header_start(in)) {}

    QByteArray run() {
        qsizetype pos = header_block(header_start(b_), false, true);
        while (pos < b_.size()) {
            if (header_follows_) {
                const bool message = message_follows_;
                message_follows_ = false;
                pos = header_block(pos, !message && !stack_.empty() && stack_.back().digest, message);
                continue;
            }
            if (stack_.empty()) {
                if (!skipping_) out_.copy(pos, b_.size());
                break;
            }
            const Line l = line_at(b_, pos);
            pos = l.next;
            if (delimiter_line(l, &pos)) continue;
            if (closed_delimiter(l)) {
                // Broken nesting: a part that a closed multipart's delimiter
                // opens is one more part of the multipart still open.
                const Line next = line_at(b_, l.next);
                if (!skipping_ && !closes(b_, l) && next.begin < next.end && is_field(b_, next)) {
                    out_.write("--" + stack_.back().written + eol(l));
                    header_follows_ = true;
                }
                continue;
            }
            if (!skipping_) append(l.begin, l.next);
        }
        return out_.result();
    }

    int unread_parts() const { return unread_; }

private:
    void append(qsizetype from, qsizetype to) { out_.copy(from, to); }
    // The line's break as written; "\n" at the end of the bytes.
    const QByteArray& eol(const Line& l) const {
        static const QByteArray crlf("\r\n"), lf("\n");
        return l.next - l.end == 2 ? crlf : lf;
    }

    // A delimiter of any open multipart closes those nested inside it.
    // `pos` moves past a delimiter written over two lines.
    bool delimiter_line(const Line& l, qsizetype* pos) {
        if (l.end - l.begin < 2 || b_.at(l.begin) != '-' || b_.at(l.begin + 1) != '-') return false;
        for (size_t k = stack_.size(); k-- > 0;) {
            Line whole = l;
            qsizetype next = l.next;
            const Delimiter d = frame_delimiter(stack_[k], l, &whole, &next);
            if (d == Delimiter::None) continue;
            const QByteArray written = stack_[k].written;
            // A delimiter that GMime reads as it stands is copied as it stands.
            qsizetype rest = l.begin + 2 + stack_[k].boundary.size() + (d == Delimiter::Close ? 2 : 0);
            while (rest < l.end && is_wsp(b_.at(rest))) ++rest;
            const bool as_written = rest == l.end && written == stack_[k].boundary && next == l.next;
            // Multiparts closed by another's delimiter were left open by broken
            // nesting; a stray delimiter of theirs later is scaffolding.
            for (size_t j = k + 1; j < stack_.size(); ++j) closed_.insert(stack_[j].boundary);
            stack_.resize(d == Delimiter::Close ? k : k + 1);
            skipping_ = false;
            if (d == Delimiter::Open && ++parts_ > kMaxParts) {
                // Past the part limit every part is counted, not read: its
                // delimiter and content are left out, so GMime sees no more.
                ++unread_;
                skipping_ = true;
                header_follows_ = false;
                return true;
            }
            if (as_written) append(l.begin, l.next);
            else out_.write("--" + written + (d == Delimiter::Close ? "--" : "") + eol(whole));
            header_follows_ = d == Delimiter::Open;
            *pos = next;
            return true;
        }
        // A close delimiter that lost a dash or gained some ("--b-", "--b---"):
        // no open multipart's boundary spells the line, so it can only close
        // the one whose boundary it starts with; read as content, it would
        // show in the document as scaffolding.
        for (size_t k = stack_.size(); k-- > 0;) {
            if (!mangled_close(stack_[k].boundary, l)) continue;
            for (size_t j = k + 1; j < stack_.size(); ++j) closed_.insert(stack_[j].boundary);
            const QByteArray written = stack_[k].written;
            stack_.resize(k);
            skipping_ = false;
            out_.write("--" + written + "--" + eol(l));
            header_follows_ = false;
            *pos = l.next;
            return true;
        }
        return false;
    }

    bool mangled_close(const QByteArray& boundary, const Line& l) const {
        const qsizetype n = boundary.size();
        if (n == 0 || l.end - l.begin < n + 3 ||
            std::memcmp(b_.constData() + l.begin + 2, boundary.constData(), size_t(n)) != 0)
            return false;
        qsizetype at = l.begin + 2 + n, dashes = 0;
        while (at < l.end && b_.at(at) == '-') ++at, ++dashes;
        while (at < l.end && is_wsp(b_.at(at))) ++at;
        return at == l.end && dashes > 0 && dashes != 2;
    }

    // Whether `l` is a delimiter of the frame: of the boundary its content
    // spells, of the declared one, or, for a folded boundary, the line plus
    // its continuation (`whole` and `next` are then set to that line).
    Delimiter frame_delimiter(const Frame& f, const Line& l, Line* whole, qsizetype* next) const {
        Delimiter d = delimiter_kind(b_, l, f.boundary);
        if (d == Delimiter::None && !f.declared.isEmpty()) d = delimiter_kind(b_, l, f.declared);
        if (d != Delimiter::None || f.fold_tail.isEmpty()) return d;
        const QByteArray head = f.boundary.left(f.boundary.size() - f.fold_tail.size());
        qsizetype end = l.end;
        while (end > l.begin && is_wsp(b_.at(end - 1))) --end;
        if (end - l.begin != head.size() + 2 ||
            std::memcmp(b_.constData() + l.begin + 2, head.constData(), size_t(head.size())) != 0)
            return Delimiter::None;
        const Line c = line_at(b_, l.next);
        qsizetype at = c.begin;
        while (at < c.end && is_wsp(b_.at(at))) ++at;
        const QByteArray tail = f.fold_tail.trimmed();
        // The continuation may have lost its indentation as well.
        if (c.end - at < tail.size() ||
            std::memcmp(b_.constData() + at, tail.constData(), size_t(tail.size())) != 0)
            return Delimiter::None;
        qsizetype after = at + tail.size();
        const bool close = c.end - after >= 2 && b_.at(after) == '-' && b_.at(after + 1) == '-';
        if (close) after += 2;
        while (after < c.end && is_wsp(b_.at(after))) ++after;
        if (after != c.end) return Delimiter::None;
        *whole = c;
        *next = c.next;
        return close ? Delimiter::Close : Delimiter::Open;
    }

    // A bare delimiter line of a multipart that is already closed is left
    // over from broken nesting: scaffolding, not text.
    bool closed_delimiter(const Line& l) const {
        if (closed_.empty() || l.end - l.begin < 3 || b_.at(l.begin) != '-' || b_.at(l.begin + 1) != '-')
            return false;
        qsizetype end = l.end;
        while (end > l.begin && is_wsp(b_.at(end - 1))) --end;
        const QByteArray text = QByteArray::fromRawData(b_.constData() + l.begin + 2, end - l.begin - 2);
        return closed_.contains(text) || (text.endsWith("--") && closed_.contains(text.chopped(2)));
    }

    bool is_stack_delimiter(const Line& l) const {
        for (const Frame& f : stack_) {
            Line whole = l;
            qsizetype next = l.next;
            if (frame_delimiter(f, l, &whole, &next) != Delimiter::None) return true;
        }
        return false;
    }

    // What a header block said that the content after it depends on.
    struct Block {
        bool in_digest = false;
        bool message = false;     // a message's own header block, not a part's
        bool encoded = false;     // its content is sent in base64 or quoted-printable
        QByteArray content_type;  // the first Content-Type value, unfolded; null without one
        qsizetype type_offset = -1, type_length = 0;  // that field in the output
        QByteArray later_field, later_type;           // a later multipart Content-Type, dropped for now
        QByteArray eol = "\n";
        int fields = 0;
        unsigned read_fields_seen = 0;  // bit i: a field named READ_FIELDS[i] was met
    };

    static bool is_multipart(const QByteArray& type) {
        return type.trimmed().toLower().startsWith("multipart/");
    }

    // Whether `l` is a delimiter of the multipart this header block declares:
    // a header block can run straight into its own first delimiter.
    // Only the type that will describe the content counts: the first one,
    // unless it is no multipart.
    bool own_delimiter(const Block& k, const Line& l) const {
        if (l.end - l.begin < 3 || b_.at(l.begin) != '-' || b_.at(l.begin + 1) != '-') return false;
        const QByteArray& type = is_multipart(k.content_type) ? k.content_type : k.later_type;
        if (!is_multipart(type)) return false;
        const QByteArray boundary = boundary_of(type);
        return !boundary.isEmpty() && delimiter_kind(b_, l, boundary) != Delimiter::None;
    }

    static bool is_message_type(const QByteArray& type) {
        const QByteArray t = type.trimmed().toLower();
        return t.startsWith("message/rfc822") || t.startsWith("message/global") ||
               t.startsWith("message/news");
    }

    // Ends the block: `terminator` is the empty line (or what stands for it).
    qsizetype end_block(Block& k, qsizetype content, const QByteArray& terminator) {
        // A part of a digest without a type is a message (RFC 2046) when it
        // starts with a header block; one that starts with text is text.
        bool enclosed = false;
        if (k.in_digest && k.content_type.isNull()) {
            const Line first = line_at(b_, content);
            enclosed = first.begin < first.end && is_field(b_, first);
            if (!enclosed) out_.write("Content-Type: text/plain" + k.eol);
        }
        out_.write(terminator);
        QByteArray preamble_type;
        if (!is_multipart(k.content_type) && !k.later_type.isNull()) {
            // A later multipart type whose delimiters are there describes the
            // structure; the first type describes the text before them.
            const QByteArray boundary = boundary_of(k.later_type);
            const auto [kind, at] = search_.first(content, boundary);
            if (!boundary.isEmpty() && kind == Delimiter::Open) {
                out_.mutable_bytes().replace(k.type_offset, k.type_length, k.later_field);
                k.type_length = k.later_field.size();
                if (!only_blank_bytes(content, at)) preamble_type = k.content_type;
                k.content_type = k.later_type;
            }
        }
        open_multipart(k, content);
        // An enclosed message sent as it is starts with a header block of its
        // own, which gets the same mends.
        if (!k.encoded && !skipping_ && !is_multipart(k.content_type) &&
            (enclosed || is_message_type(k.content_type))) {
            header_follows_ = true;
            message_follows_ = true;
        }
        if (!preamble_type.isNull() && !stack_.empty())
            out_.write("--" + stack_.back().written + k.eol + "Content-Type:" + preamble_type + k.eol +
                       k.eol);
        return content;
    }

    bool only_blank_bytes(qsizetype from, qsizetype to) const {
        for (qsizetype i = from; i < to; ++i)
            if (!is_wsp(b_.at(i)) && b_.at(i) != '\r' && b_.at(i) != '\n') return false;
        return true;
    }

    // Whether the header fields of a message (From, Subject, Date) stand in
    // the run of fields from `pos` on, up to an empty line or a delimiter.
    bool message_fields_at(qsizetype pos) const {
        const Line first = line_at(b_, pos);
        if (first.begin == first.end || !is_field(b_, first)) return false;
        for (qsizetype at = pos; at < b_.size();) {
            const Line l = line_at(b_, at);
            if (l.begin == l.end || is_stack_delimiter(l)) return false;
            if (is_field(b_, l)) {
                const int i = read_field_index(b_, l);
                if (i >= 0 && (kOwnFields & (1u << i))) return true;
            }
            at = l.next;
        }
        return false;
    }

    // A message header of nothing but trace fields, then an empty line and
    // the message's own fields: a header whose folding was lost, the blank
    // of a continuation line with it. The empty line stays inside the block.
    bool header_goes_on(const Block& k, bool seen_field, qsizetype after_empty) const {
        return k.message && seen_field && !(k.read_fields_seen & kOwnFields) &&
               message_fields_at(after_empty);
    }

    // Copies one header block with its mends; gives the position after it.
    qsizetype header_block(qsizetype pos, bool in_digest, bool message = false) {
        Block k;
        k.in_digest = in_digest;
        k.message = message;
        bool seen_field = false;
        int leading_lines = 0;  // lines before the first field, copied as they are
        bool first = true;      // the first line of the block
        header_follows_ = false;
        while (pos < b_.size()) {
            Line l = line_at(b_, pos);
            k.eol = eol(l);
            if (l.begin == l.end) {
                if (header_goes_on(k, seen_field, l.next)) {
                    pos = l.next;
                    continue;
                }
                return end_block(k, l.next, b_.mid(l.begin, l.next - l.begin));
            }
            // An enclosed message of nothing stays nothing: no empty header for GMime to read.
            if (!stack_.empty() && is_stack_delimiter(l))
                return end_block(k, pos, k.message && !seen_field ? QByteArray() : k.eol);
            if (own_delimiter(k, l)) return end_block(k, pos, k.eol);
            if (only_blanks(b_, l)) {
                const Line next = line_at(b_, l.next);
                const bool folds = next.begin < next.end &&
                                   (is_field(b_, next) ||
                                    (is_wsp(b_.at(next.begin)) && !only_blanks(b_, next)));
                if (!folds) return end_block(k, l.next, k.eol);
                append(l.begin, l.next);
                pos = l.next;
                continue;
            }
            if (first && is_wsp(b_.at(l.begin))) {
                Line stripped = l;
                while (is_wsp(b_.at(stripped.begin))) ++stripped.begin;
                if (is_field(b_, stripped)) l = stripped;
            }
            first = false;
            if (is_field(b_, l)) {
                seen_field = true;
                pos = copy_field(k, l);
                continue;
            }
            if (is_wsp(b_.at(l.begin))) {
                append(l.begin, l.next);
                pos = l.next;
                continue;
            }  // a stray fold
            // An enclosed message may start with an envelope line ("From ...",
            // ">From ...", a date stamp) that GMime passes over: copied as it is.
            if (!seen_field && k.message && leading_lines < 3 &&
                field_within(b_, l.next, 3 - leading_lines)) {
                ++leading_lines;
                append(l.begin, l.next);
                pos = l.next;
                continue;
            }
            // A part that starts with text has no header block; the message's
            // own header is GMime's to judge (it may be no message at all).
            if (!seen_field) return end_block(k, pos, stack_.empty() ? QByteArray() : k.eol);
            // A run of lines that are no fields: body text unless fields follow it.
            qsizetype end = l.next;
            while (end < b_.size()) {
                const Line r = line_at(b_, end);
                if (r.begin == r.end || is_field(b_, r) || is_stack_delimiter(r) || own_delimiter(k, r))
                    break;
                end = r.next;
            }
            if (end < b_.size() && is_field(b_, line_at(b_, end))) {
                append(l.begin, end);
                pos = end;
                continue;
            }
            if (const Line r = line_at(b_, end);
                r.begin == r.end && end < b_.size() && header_goes_on(k, seen_field, r.next)) {
                append(l.begin, end);
                pos = r.next;
                continue;
            }
            return end_block(k, pos, k.eol);
        }
        return end_block(k, pos, QByteArray());
    }

    // Copies the field on `l` with its continuation lines; a second
    // Content-Type is left out. Gives the position after the field.
    qsizetype copy_field(Block& k, const Line& l) {
        qsizetype end = l.next;
        qsizetype stray = -1, stray_end = -1;  // a stray line left out of the field
        std::vector<qsizetype> unindented;     // continuation lines that lost their indentation
        Line last = l;
        while (end < b_.size()) {
            const Line c = line_at(b_, end);
            if (c.begin == c.end || only_blanks(b_, c)) break;
            if (!is_wsp(b_.at(c.begin)) && stray < 0 && lost_continuation(b_, last, c) && !is_field(b_, c) &&
                !is_stack_delimiter(c) && !own_delimiter(k, c)) {
                unindented.push_back(c.begin);
                last = c;
                end = c.next;
                continue;
            }
            if (!is_wsp(b_.at(c.begin))) {
                // A stray line between a field and its continuation: the
                // continuation still belongs to the field.
                const Line after = line_at(b_, c.next);
                if (stray >= 0 || is_field(b_, c) || is_stack_delimiter(c) || own_delimiter(k, c) ||
                    after.begin == after.end || !is_wsp(b_.at(after.begin)) || only_blanks(b_, after))
                    break;
                // ... and the header block goes on after the continuation.
                const Line then = line_at(b_, after.next);
                if (then.begin != then.end && !is_field(b_, then)) break;
                stray = c.begin;
                stray_end = c.next;
            }
            last = c;
            end = c.next;
        }
        const bool is_type = starts_with_ci(b_, l.begin, l.end, "content-type") && is_field_named(b_, l, 12);
        // Fields nobody reads cost GMime far more memory than their bytes:
        // past the limit only the first of each field that is read is kept.
        const int read_as = read_field_index(b_, l);
        const bool first_of_kind = read_as < 0 || !(k.read_fields_seen & (1u << read_as));
        if (read_as >= 0) k.read_fields_seen |= 1u << read_as;
        if (++k.fields > kMaxFields && !is_type && (read_as < 0 || !first_of_kind)) return end;
        if (read_as == kTransferEncoding) {
            const QByteArray value = b_.mid(l.begin, end - l.begin).toLower();
            k.encoded = value.contains("base64") || value.contains("quoted-printable");
        }
        const bool cleaned = needs_cleaning(b_, l.begin, end, stack_.empty());
        if (!cleaned && !is_type && stray < 0 && unindented.empty()) {
            append(l.begin, end);
            return end;
        }
        QByteArray field = b_.mid(l.begin, end - l.begin);
        if (stray >= 0) field.remove(stray - l.begin, stray_end - stray);
        // From the last: each insertion leaves the offsets before it as they are.
        for (auto it = unindented.rbegin(); it != unindented.rend(); ++it)
            field.insert(*it - l.begin - (stray >= 0 && *it > stray ? stray_end - stray : 0), ' ');
        if (cleaned) field = clean_header_bytes(field);
        if (is_type) {
            QByteArray value = field.mid(field.indexOf(':') + 1);
            value.replace('\r', "").replace('\n', "");
            if (!k.content_type.isNull()) {  // the first one wins
                if (k.later_type.isNull() && is_multipart(value)) {
                    k.later_type = value;
                    k.later_field = field;
                }
                return end;
            }
            k.content_type = value;
            k.type_offset = out_.size();
            k.type_length = field.size();
        }
        out_.write(field);
        return end;
    }

    // After a header block whose type is multipart: which delimiter lines its
    // content really has.
    void open_multipart(Block& k, qsizetype content) {
        const QByteArray& content_type = k.content_type;
        const qsizetype type_offset = k.type_offset;
        const QByteArray type = content_type.trimmed().toLower();
        if (!type.startsWith("multipart/")) return;
        if (stack_.size() >= size_t(kMaxDepth)) {
            // Too deep to read: the part stays, as one part of no text, and
            // its content is left out up to the next delimiter of a
            // multipart around it.
            if (k.type_offset >= 0)
                out_.mutable_bytes().replace(k.type_offset, k.type_length,
                                             "Content-Type: application/octet-stream" + k.eol);
            ++unread_;
            skipping_ = true;
            return;
        }
        QByteArray declared = boundary_of(content_type);
        bool text_before = false;  // an inferred boundary's preamble holds text
        if (declared.isEmpty()) {
            // Without a boundary parameter, real delimiter lines still say
            // where the parts are: the field gets the boundary they spell.
            declared = search_.field_led(content);
            if (declared.isEmpty() || declared.contains('"') || declared.contains('\\') || type_offset < 0)
                return;
            QByteArray& out = out_.mutable_bytes();
            qsizetype at = type_offset + k.type_length;
            while (at > type_offset && (out.at(at - 1) == '\n' || out.at(at - 1) == '\r')) --at;
            out.insert(at, "; boundary=\"" + declared + '"');
            // The text before the first delimiter is the message's text.
            text_before = !only_blank_bytes(content, search_.first(content, declared).second);
        }
        if (const QByteArray folded = unquoted_fold(content_type, declared); !folded.isEmpty()) {
            Frame trial;
            trial.boundary = folded;
            trial.fold_tail = folded.mid(declared.size());
            if (first_folded(content, trial) == Delimiter::Open) declared = folded;
        }
        Frame f;
        f.boundary = f.written = declared;
        f.digest = type.startsWith("multipart/digest");
        // A boundary folded over two lines in its field holds the fold's blanks.
        if (const qsizetype blank = declared.indexOf(' ') >= 0 ? declared.indexOf(' ')
                                                               : declared.indexOf('\t');
            blank > 0 && search_.first(content, declared).first == Delimiter::None) {
            f.fold_tail = declared.mid(blank);
            f.written = "papyra-folded-boundary-" + QByteArray::number(qulonglong(stack_.size()));
            rewrite_boundary(k, declared, f.written);
        }
        separate_boundary_parameter(type_offset);
        if (declared.size() > kLongBoundary && type_offset >= 0) {
            QByteArray& out = out_.mutable_bytes();
            const qsizetype at = out.indexOf(declared, type_offset);
            if (at >= 0) {
                f.written = "papyra-long-boundary-" + QByteArray::number(qulonglong(stack_.size()));
                out.replace(at, declared.size(), f.written);
            }
        }
        Delimiter first = search_.first(content, declared).first;
        if (!f.fold_tail.isEmpty()) first = first_folded(content, f);
        if (first != Delimiter::Open && !search_.has_open(content, declared) && f.fold_tail.isEmpty()) {
            // No opening delimiter matches (a corrupted one, or none): the
            // first "--" line that part fields follow opens the parts, and
            // the declared boundary still closes them.
            const QByteArray found = search_.field_led(content);
            if (!found.isEmpty() && found != declared && !open_boundary(found)) {
                f.boundary = found;
                f.declared = declared;
                first = Delimiter::Open;
            }
        }
        stack_.push_back(f);
        if (text_before) out_.write("--" + f.written + k.eol + "Content-Type: text/plain" + k.eol + k.eol);
        if (first == Delimiter::Close || (first == Delimiter::None && f.boundary == declared)) {
            out_.write("--" + f.written + "\n");  // the content is one part
            header_follows_ = true;
        }
    }

    // Whether `boundary` is that of a multipart already open: its delimiters
    // are that one's, never a nested part's.
    bool open_boundary(const QByteArray& boundary) const {
        for (const Frame& f : stack_)
            if (boundary == f.boundary || boundary == f.declared || boundary.startsWith(f.boundary + "--"))
                return true;
        return false;
    }

    // The kind of the first delimiter of a folded boundary, written over two lines.
    Delimiter first_folded(qsizetype from, const Frame& f) const {
        for (qsizetype at = from; at < b_.size();) {
            const Line l = line_at(b_, at);
            Line whole = l;
            qsizetype next = l.next;
            const Delimiter d = frame_delimiter(f, l, &whole, &next);
            if (d != Delimiter::None) return d;
            at = l.next;
        }
        return Delimiter::None;
    }

    // The header field of block `k` in the output, with `from` in its value
    // written as `to` and the field on one line.
    void rewrite_boundary(const Block& k, const QByteArray& from, const QByteArray& to) {
        if (k.type_offset < 0) return;
        QByteArray value = k.content_type;
        const qsizetype at = value.indexOf(from);
        if (at < 0) return;
        value.replace(at, from.size(), to);
        out_.mutable_bytes().replace(k.type_offset, k.type_length, "Content-Type:" + value + k.eol);
    }

    // "multipart/mixed boundary=x" without the ";" hides the boundary from
    // GMime; the field in the output (from `offset` on, its end) gets one.
    void separate_boundary_parameter(qsizetype offset) {
        if (offset < 0) return;
        const char* out = out_.data();
        for (qsizetype i = offset; i + 8 <= out_.size(); ++i) {
            if (qstrnicmp(out + i, "boundary", 8) != 0) continue;
            qsizetype before = i;
            while (before > offset &&
                   (is_wsp(out[before - 1]) || out[before - 1] == '\r' || out[before - 1] == '\n'))
                --before;
            if (before > offset && out[before - 1] != ';' && before < i)
                out_.mutable_bytes().insert(before, ';');
            return;
        }
    }

    const QByteArray& b_;
    Sink out_;
    DelimiterSearch search_{b_};
    std::vector<Frame> stack_;
    QSet<QByteArray> closed_;  // boundaries of the multiparts already closed
    bool header_follows_ = false;
    bool message_follows_ = false;  // the header block that follows is an enclosed message's
    bool skipping_ = false;         // inside a part that is not read
    int parts_ = 0;                 // parts opened so far
    int unread_ = 0;                // parts left out
};

}  // namespace

qsizetype header_start(const QByteArray& b) {
    qsizetype pos = b.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (b.mid(pos, 5) == "From ") {
        // "From  : x" is a field with blanks before its colon, not an envelope.
        const Line l = line_at(b, pos);
        qsizetype i = pos + 4;
        while (i < l.end && is_wsp(b.at(i))) ++i;
        if (i >= l.end || b.at(i) != ':') pos = l.next;
    }
    for (Line l = line_at(b, pos); pos < b.size() && only_blanks(b, l); l = line_at(b, pos)) pos = l.next;
    return pos;
}

QByteArray mend_raw_message(const QByteArray& bytes, int* unread_parts) {
    Mender mender(bytes);
    QByteArray out = mender.run();
    if (unread_parts) *unread_parts = mender.unread_parts();
    return out;
}

}  // namespace papyra
