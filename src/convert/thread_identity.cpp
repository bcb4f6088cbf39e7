/*
 * Groups archived messages into threads and gives each group a name. assign_threads first joins
 * every member with the identifiers it carries, so members meet through a shared identifier. It
 * then walks the members oldest first and joins by thread_subject those that answer nothing. Names
 * come last, because a join can change both a set's root and its oldest member.
 */
#include "convert/thread_identity.h"

#include "base/text_classes.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <numeric>

namespace papyra {
namespace {

// Union-find over member indices and identifiers.
class Joins {
public:
    explicit Joins(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), size_t(0)); }

    // A new identifier becomes a node of its own after the member indices: with 3 members the
    // first one gets 3. The caller joins it to a member at once, so no set is left with
    // identifiers alone.
    size_t node_of(const QString& id) {
        const auto it = ids_.constFind(id);
        if (it != ids_.constEnd()) return *it;
        parent_.push_back(parent_.size());
        ids_.insert(id, parent_.size() - 1);
        return parent_.size() - 1;
    }

    size_t root(size_t x) {
        while (parent_[x] != x) {
            // Pointing x at its grandparent shortens later walks and changes no root.
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }

    void join(size_t a, size_t b) {
        a = root(a);
        b = root(b);
        // The smaller index becomes the root. Members are numbered before identifiers, so a set
        // that holds a member has a member as its root.
        if (a != b) parent_[std::max(a, b)] = std::min(a, b);
    }

private:
    std::vector<size_t> parent_;
    QHash<QString, size_t> ids_;
};

// The name a thread takes from its oldest member.
QString thread_name(const ThreadMember& m) {
    // assign_threads has joined these identifiers to the member, so one that names a thread
    // belongs to no other thread.
    if (const std::vector<QString> refs = split_ids(m.refs); !refs.empty()) return refs.front();
    if (const std::vector<QString> parents = split_ids(m.in_reply_to); !parents.empty())
        return parents.front();
    if (!m.message_id.trimmed().isEmpty()) return m.message_id.trimmed();
    return QStringLiteral("doc:%1").arg(m.doc_rowid);
}

bool older(const ThreadMember& a, const ThreadMember& b) {
    // An unknown date sorts after every known one.
    const bool a_known = a.date_utc != 0, b_known = b.date_utc != 0;
    // Undated messages must come last: a 0 compared as a date would make them the oldest and let
    // them name the thread.
    if (a_known != b_known) return a_known;
    if (a.date_utc != b.date_utc) return a.date_utc < b.date_utc;
    return a.doc_rowid < b.doc_rowid;
}

}  // namespace

std::vector<QString> split_ids(const QString& ids) {
    std::vector<QString> out;
    for (const QString& id : ids.split(u' ', Qt::SkipEmptyParts)) out.push_back(id.trimmed());
    return out;
}

QString thread_subject(const QString& subject) {
    // One prefix or list tag at the start: "Re:", "RE :", "Re[2]:", "AW:",
    // "回复：", "[users]".
    static const QRegularExpression prefix(
        text::expand_classes(QStringLiteral(
            "^\\s*(?:(?:re|fwd?|aw|wg|sv|vs|tr|rv|antw|odp|ynt|回复|转发|答复)\\s*(?:\\[\\d+\\]|\\(\\d+\\)|\\^\\d+)?"
            "\\s*[:\\x{FF1A}]|\\[[^\\]]*\\])")),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression word(text::expand_classes(QStringLiteral("\\w+")));
    QString s = subject;
    // Prefixes stack, and each pass removes one: "Re: [users] AW: Build fails on ARM" takes three
    // passes and ends as "build fails on arm".
    for (;;) {
        const QRegularExpressionMatch m = prefix.match(s);
        if (!m.hasMatch() || m.capturedLength() == 0) break;
        s.remove(0, m.capturedLength());
    }
    QString collapsed;
    bool blank = false;
    for (const QChar c : std::as_const(s)) {
        if (text::is_space(char32_t(c.unicode()))) {
            blank = true;
            continue;
        }
        // A blank is written only once another character follows, so none is left at either end.
        if (blank && !collapsed.isEmpty()) collapsed += u' ';
        blank = false;
        collapsed += c;
    }
    collapsed = collapsed.toCaseFolded();
    // Three words at least: "(no subject)", "Hello", "Re: Question" never thread.
    int words = 0;
    for (auto it = word.globalMatch(collapsed); it.hasNext() && words < 3; it.next()) ++words;
    return words >= 3 ? collapsed : QString();
}

std::vector<QString> assign_threads(const std::vector<ThreadMember>& members) {
    const size_t n = members.size();
    Joins joins(n);
    for (size_t i = 0; i < n; ++i) {
        const ThreadMember& m = members[i];
        if (!m.message_id.trimmed().isEmpty()) joins.join(i, joins.node_of(m.message_id.trimmed()));
        for (const QString& id : split_ids(m.in_reply_to)) joins.join(i, joins.node_of(id));
        for (const QString& id : split_ids(m.refs)) joins.join(i, joins.node_of(id));
    }

    // Oldest first, each subject remembers its latest message; a message that
    // names no message it answers joins that one's thread when it is recent.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return older(members[a], members[b]); });
    QHash<QString, size_t> latest;
    for (const size_t i : order) {
        const ThreadMember& m = members[i];
        const QString subject = thread_subject(m.subject);
        if (subject.isEmpty() || m.date_utc == 0) continue;
        const bool answers = !split_ids(m.in_reply_to).empty() || !split_ids(m.refs).empty();
        const auto it = latest.constFind(subject);
        // Dates ascend here, so the difference is never negative. It counts from the subject's
        // latest message, not its first: messages of days 0, 25 and 50 form one thread.
        if (!answers && it != latest.constEnd() && m.date_utc - members[*it].date_utc <= kSubjectJoinSeconds)
            joins.join(i, *it);
        // Answers are recorded too, so a later message without identifiers can join their thread.
        latest.insert(subject, i);
    }

    // Each thread is named by its oldest member.
    QHash<size_t, size_t> oldest;  // root -> member
    for (const size_t i : order) {
        const size_t r = joins.root(i);
        // The first member met for a root is its oldest, since order runs oldest first.
        if (!oldest.contains(r)) oldest.insert(r, i);
    }
    std::vector<QString> names(n);
    for (size_t i = 0; i < n; ++i) names[i] = thread_name(members[oldest.value(joins.root(i))]);
    return names;
}

}  // namespace papyra
