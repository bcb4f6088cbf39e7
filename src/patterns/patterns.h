#pragma once
// The four pattern starters (tunnel, pulse, forge, senate) and their writing
// into OUTBOX under a fresh thread ID.
#include <QString>

namespace papyra {

struct PatternTemplate {
    const char* name;   // "tunnel", ...
    const char* text;   // with {human_name}, {thread_id}, {date} placeholders
};

// Looked up by pattern name; nullptr when unknown.
const PatternTemplate* find_template(const QString& pattern_name);

// The filled template, lines ended by line feeds.
QString fill_template(const PatternTemplate& tpl, const QString& human_name,
                      const QString& thread_id, const QString& date);

struct PatternResult {
    QString path;
    QString text;  // with line feeds, as filled
};

// Throws Error naming an unknown pattern, or on a failure to write.
PatternResult generate_pattern(const QString& pattern_name, const QString& human_name,
                               const QString& topic_text);

}  // namespace papyra
