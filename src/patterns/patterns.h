#pragma once
// The four pattern starters (tunnel, pulse, forge, senate) and their writing
// into OUTBOX under a fresh thread ID.
#include <QString>
#include <array>

namespace papyra {

struct PatternTemplate {
    const char* name;  // "tunnel", "pulse", "forge", "senate"
    // UTF-8, every line ended by a line feed, with the placeholders
    // {human_name}, {thread_id}, {date} and {topic} (in the title line, the
    // topic as the user typed it); no other braces occur in it.
    const char* text;
};

extern const std::array<PatternTemplate, 4> TEMPLATES;

// Looked up by pattern name (lower case, exactly); nullptr when unknown.
const PatternTemplate* find_template(const QString& pattern_name);

// The filled template, lines ended by line feeds. Filling is one pass over the
// template: an inserted value is never searched for placeholders again, so a
// name such as "{date}" comes out literally.
QString fill_template(const PatternTemplate& tpl, const QString& human_name, const QString& thread_id,
                      const QString& date, const QString& topic);

struct PatternResult {
    QString path;
    QString text;  // with line feeds, as filled
};

// Creates OUTBOX, draws a thread ID for the slug of topic_text, fills the
// template (topic_text itself in the title line) with its own clock reading
// for the date line and writes
// OUTBOX/<thread ID>.md with the platform's line ends. A thread ID whose file
// already exists is drawn anew: an existing starter or message is never
// replaced. Throws Error naming an unknown pattern, when no free thread ID
// turns up, or on a failure to write.
PatternResult generate_pattern(const QString& pattern_name, const QString& human_name,
                               const QString& topic_text);

}  // namespace papyra
