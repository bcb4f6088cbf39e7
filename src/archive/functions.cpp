#include "archive/functions.h"

#include "archive/facts.h"
#include "archive/index_detail.h"
#include "archive/sqlite.h"
#include "base/error.h"

#include <QString>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace papyra {
namespace {

constexpr int SNIPPET_TOKENS = 40;
// A header block longer than this is no header block the converter wrote.
constexpr int HEADER_SCAN_BYTES = 64 * 1024;

struct Token {
    int start, end;
};

struct Collect {
    std::vector<Token>* tokens;
    int stop_after;  // tokens wanted; -1 for all
};

int collect_token(void* ctx, int flags, const char*, int, int start, int end) {
    auto* c = static_cast<Collect*>(ctx);
    if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
    c->tokens->push_back({start, end});
    // Past what the snippet needs: stop reading a long document.
    if (c->stop_after >= 0 && int(c->tokens->size()) >= c->stop_after) return SQLITE_DONE;
    return SQLITE_OK;
}

int count_tokens(void* ctx, int flags, const char*, int, int, int) {
    if (!(flags & FTS5_TOKEN_COLOCATED)) ++*static_cast<int*>(ctx);
    return SQLITE_OK;
}

struct Mark {
    int first, last;  // tokens, inclusive
};

void snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
    const char* text = nullptr;
    int size = 0;
    if (api->xColumnText(fts, 5, &text, &size) != SQLITE_OK) {
        sqlite3_result_error(ctx, "cannot read the body", -1);
        return;
    }
    if (!text || size == 0) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }
    const int body = _body_start_byte(text, size);
    int body_token = 0;
    if (body > 0) api->xTokenize(fts, text, body, &body_token, count_tokens);

    // The hits in the body, as ranges of tokens.
    int instances = 0;
    api->xInstCount(fts, &instances);
    std::vector<Mark> marks;
    std::vector<int> phrase_of;
    for (int i = 0; i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (api->xInst(fts, i, &phrase, &column, &offset) != SQLITE_OK || column != 5 || offset < body_token)
            continue;
        marks.push_back({offset, offset + std::max(api->xPhraseSize(fts, phrase), 1) - 1});
        phrase_of.push_back(phrase);
    }

    // The window of SNIPPET_TOKENS tokens holding the most different
    // phrases, then the most hits; the earliest of equals.
    int start = body_token;
    if (!marks.empty()) {
        long best = -1;
        for (size_t i = 0; i < marks.size(); ++i) {
            const int from = marks[i].first;
            std::vector<int> seen;
            long hits = 0;
            int last = from;
            for (size_t j = 0; j < marks.size(); ++j) {
                if (marks[j].first < from || marks[j].last >= from + SNIPPET_TOKENS) continue;
                ++hits;
                last = std::max(last, marks[j].last);
                if (std::find(seen.begin(), seen.end(), phrase_of[j]) == seen.end())
                    seen.push_back(phrase_of[j]);
            }
            const long score = long(seen.size()) * 1000 + hits;
            if (score > best) {
                best = score;
                // The hits stand in the middle of what is shown.
                start = std::max(body_token, from - (SNIPPET_TOKENS - (last - from + 1)) / 2);
            }
        }
    }

    std::vector<Token> tokens;
    Collect collect{&tokens, start + SNIPPET_TOKENS + 1};
    api->xTokenize(fts, text, size, &collect, collect_token);
    const int count = int(tokens.size());
    if (count == 0 || start >= count) {
        // Nothing to read in the body: what is there, as it stands.
        const QByteArray rest = QByteArray(text + body, size - body).trimmed();
        sqlite3_result_text(ctx, rest.constData(), int(rest.size()), SQLITE_TRANSIENT);
        return;
    }
    // A window that would run past the end starts earlier, but never in the
    // header block.
    const bool more_after = count > start + SNIPPET_TOKENS;
    if (!more_after) start = std::max(body_token, std::min(start, count - SNIPPET_TOKENS));
    const int end = std::min(count, start + SNIPPET_TOKENS);  // one past the last token shown

    // Each hit marked on its own, as snippet() does; hits that overlap (a
    // phrase inside another) are marked as one.
    std::sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.first < b.first; });
    std::vector<Mark> merged;
    for (const Mark& m : marks) {
        if (!merged.empty() && m.first <= merged.back().last)
            merged.back().last = std::max(merged.back().last, m.last);
        else merged.push_back(m);
    }
    std::vector<char> opens(size_t(end - start), 0), closes(size_t(end - start), 0);
    for (const Mark& m : merged) {
        if (m.last < start || m.first >= end) continue;
        opens[size_t(std::max(m.first, start) - start)] = 1;
        closes[size_t(std::min(m.last, end - 1) - start)] = 1;
    }
    QByteArray out;
    int at = tokens[size_t(start)].start;
    if (start > body_token) {
        out += "...";
    } else {
        // From the body's first character, as written, but not the blank
        // lines that part it from the header block.
        at = body;
        while (at < tokens[size_t(start)].start && (text[at] == '\n' || text[at] == '\r')) ++at;
    }
    for (int t = start; t < end; ++t) {
        const Token& tok = tokens[size_t(t)];
        const size_t i = size_t(t - start);
        out.append(text + at, tok.start - at);
        if (opens[i]) out += ">>>";
        out.append(text + tok.start, tok.end - tok.start);
        at = tok.end;
        if (closes[i]) out += "<<<";
    }
    if (more_after) out += "...";
    else out.append(text + at, size - at);
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

QString text_arg(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? QString::fromUtf8(p, sqlite3_value_bytes(v)) : QString();
}

// A quick look before the full reading: a person named in ASCII must occur
// in the list's bytes, case aside.
bool may_hold(sqlite3_value* list, const QByteArray& who_lower) {
    if (who_lower.isEmpty()) return true;
    for (const char c : who_lower)
        if (uchar(c) >= 0x80) return true;
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(list));
    if (!p) return false;
    const int n = sqlite3_value_bytes(list);
    const int m = int(who_lower.size());
    for (int i = 0; i + m <= n; ++i) {
        int k = 0;
        while (k < m) {
            char c = p[i + k];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (c != who_lower[k]) break;
            ++k;
        }
        if (k == m) return true;
    }
    return false;
}

void person(sqlite3_context* ctx, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    const QString who = text_arg(args[1]);
    // The name's words or the address's parts each occur in the list.
    QByteArray probe = who.trimmed().toUtf8().toLower();
    if (const qsizetype blank = probe.indexOf(' '); blank >= 0) probe.truncate(blank);
    if (!may_hold(args[0], probe)) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    sqlite3_result_int(ctx, names_person(text_arg(args[0]), who) ? 1 : 0);
}

void attachment(sqlite3_context* ctx, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    const QString wanted = text_arg(args[1]).trimmed().toCaseFolded();
    bool found = false;
    for (const QString& name : text_arg(args[0]).split(u'\n', Qt::SkipEmptyParts))
        if (!wanted.isEmpty() && name.toCaseFolded().contains(wanted)) found = true;
    sqlite3_result_int(ctx, found ? 1 : 0);
}

}  // namespace

int _body_start_byte(const char* text, int size) {
    // Only a text that opens as a header block can have one.
    if (size < 2 || text[0] != '#' || text[1] != ' ') return 0;
    const int scan = std::min(size, HEADER_SCAN_BYTES);
    const QString head = QString::fromUtf8(text, scan);
    const std::optional<HeaderBlock> block = _header_block(head);
    if (!block || (block->body_start >= head.size() && scan < size)) return 0;
    return int(head.left(block->body_start).toUtf8().size());
}

void _add_search_functions(sql::Connection& db) {
    sqlite3* h = db.handle();
    fts5_api* api = _fts5_api(h);
    if (!api || api->xCreateFunction(api, "papyra_snippet", nullptr, snippet, nullptr) != SQLITE_OK ||
        sqlite3_create_function(h, "papyra_person", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, person,
                                nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function(h, "papyra_attachment", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                attachment, nullptr, nullptr) != SQLITE_OK)
        db.fail();
}

}  // namespace papyra
