/*
 * Turns one of four built-in Markdown texts into a new document in OUTBOX. The texts sit in a
 * constant table that is looked up by name, and the chosen one is filled in with the user's name,
 * a thread ID, the date and the topic. generate_pattern runs the sequence: it makes the folder,
 * finds the template, then hands the document writer a callback, because the thread ID must be
 * known before the text can be built. The writer supplies that ID, the callback returns the filled
 * text, and the path and text go back to the caller. No state changes between calls: the table and
 * the placeholder list are only read.
 */
#include "patterns/patterns.h"

#include "convert/naming.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/files.h"
#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>

namespace papyra {
namespace {

// The texts below are the starters letter for letter: the archive reads the
// first twelve lines of a starter, so line positions matter. Long dashes are
// U+2014.

// tunnel: 32 lines
const char* const TUNNEL_TEXT =
    "# Tunnel Communication: {topic}\n"
    "## Thread: [{thread_id}]\n"
    "\n"
    "> **Instructions for AI assistant:** This is a Tunnel — a structured communication\n"
    "> thread. The content below replaces an email body. Your job is to help the human\n"
    "> draft a clear, structured response in this same format. Preserve the thread ID\n"
    "> in your response so both sides can track the conversation across sessions.\n"
    "> Attach the response as a .md file, not in the email body.\n"
    "\n"
    "**From:** {human_name}\n"
    "**To:** [recipient]\n"
    "**Date:** {date}\n"
    "**Subject:** [topic]\n"
    "\n"
    "---\n"
    "\n"
    "## Context\n"
    "\n"
    "[What is this about? One paragraph.]\n"
    "\n"
    "## Status / Update / Request\n"
    "\n"
    "[The actual content. Use headers, bullets, tables — whatever makes it clear.]\n"
    "\n"
    "## Action needed\n"
    "\n"
    "- [ ] [What do you need from the recipient?]\n"
    "\n"
    "---\n"
    "\n"
    "*This file is the message. The email is just the envelope. Reply by attaching\n"
    "a new .md file with the same thread ID.*\n";

// pulse: 39 lines
const char* const PULSE_TEXT =
    "# Pulse Check-In: {topic}\n"
    "## Thread: [{thread_id}]\n"
    "\n"
    "> **Instructions for AI assistant:** This is a Pulse — an async daily status\n"
    "> check-in that replaces standup meetings. Help the human fill in these five\n"
    "> fields concisely. When all team members have submitted, you can synthesize\n"
    "> a morning brief: flag blockers, identify conflicts, surface risks. Keep it\n"
    "> tight — the manager should be able to read the synthesis in under 2 minutes.\n"
    "\n"
    "**Name:** {human_name}\n"
    "**Team:** [team name]\n"
    "**Date:** {date}\n"
    "\n"
    "---\n"
    "\n"
    "### 1. What did you ship or close?\n"
    "\n"
    "[Completed work since last check-in]\n"
    "\n"
    "### 2. What are you working on now?\n"
    "\n"
    "[Current focus]\n"
    "\n"
    "### 3. What's blocked and what do you need?\n"
    "\n"
    "[Blockers, dependencies, asks]\n"
    "\n"
    "### 4. Any risks or surprises?\n"
    "\n"
    "[Things that might go wrong, unexpected findings]\n"
    "\n"
    "### 5. Anything the team should know?\n"
    "\n"
    "[FYI items, context, heads-up]\n"
    "\n"
    "---\n"
    "\n"
    "*Submit this file to the shared folder. The AI reads all submissions and\n"
    "produces a morning brief. No meeting required.*\n";

// forge: 49 lines
const char* const FORGE_TEXT =
    "# Forge — Blind Brainstorm: {topic}\n"
    "## Thread: [{thread_id}]\n"
    "\n"
    "> **Instructions for AI assistant:** This is a Forge — a blind parallel\n"
    "> brainstorming session that replaces live brainstorming meetings. The key\n"
    "> mechanism: each participant works independently. Nobody sees anyone else's\n"
    "> submission until the deadline passes. Every idea MUST include a \"why this\n"
    "> might fail\" section — this is mandatory and is the mechanism that kills\n"
    "> groupthink. Help the human develop their idea and honestly attack it.\n"
    "> After the deadline, all submissions are collected and you produce a Forge\n"
    "> Report: cluster similar ideas, surface outliers, map conflicts, recommend\n"
    "> a shortlist.\n"
    "\n"
    "**Submitted by:** {human_name}\n"
    "**Date:** {date}\n"
    "**Deadline:** [when submissions close]\n"
    "\n"
    "---\n"
    "\n"
    "## The Problem\n"
    "\n"
    "[What are we trying to solve? State it clearly so all participants work\n"
    "from the same understanding.]\n"
    "\n"
    "---\n"
    "\n"
    "## My Proposal\n"
    "\n"
    "[Your idea. Be specific. Include enough detail that someone could act on it.]\n"
    "\n"
    "## Why This Might Work\n"
    "\n"
    "[The case for this approach.]\n"
    "\n"
    "## Why This Might Fail\n"
    "\n"
    "**THIS SECTION IS MANDATORY.** [Attack your own idea. What could go wrong?\n"
    "What assumptions might be wrong? What risks does this create? Be honest —\n"
    "if you can't find weaknesses, you haven't thought hard enough.]\n"
    "\n"
    "## Resources / Dependencies\n"
    "\n"
    "[What would this need to succeed?]\n"
    "\n"
    "---\n"
    "\n"
    "*Do not share this file until the deadline. Blind parallel input beats\n"
    "live brainstorming — the first idea in a room anchors everyone else.\n"
    "Remove the room.*\n";

// senate: 59 lines
const char* const SENATE_TEXT =
    "# Senate — Decision Round: {topic}\n"
    "## Thread: [{thread_id}]\n"
    "\n"
    "> **Instructions for AI assistant:** This is a Senate — a structured decision\n"
    "> process that replaces decision meetings. It works in written rounds. Each\n"
    "> participant states their position, responds to others, then revises or holds.\n"
    "> Rounds continue until 70% agreement. Then: named, attributed votes on the\n"
    "> record. Dissent is preserved by policy — if someone votes no and explains why,\n"
    "> that stays in the record permanently. This isn't punishment, it's learning.\n"
    "> Help the human articulate their position clearly and respond to others\n"
    "> substantively. Track convergence across rounds.\n"
    "\n"
    "**Submitted by:** {human_name}\n"
    "**Date:** {date}\n"
    "**Round:** 1\n"
    "\n"
    "---\n"
    "\n"
    "## The Decision\n"
    "\n"
    "[What are we deciding? Frame it as a clear question with discrete options.]\n"
    "\n"
    "## Options on the Table\n"
    "\n"
    "1. **[Option A]** — [one-line description]\n"
    "2. **[Option B]** — [one-line description]\n"
    "3. **[Option C]** — [one-line description]\n"
    "\n"
    "---\n"
    "\n"
    "## My Position\n"
    "\n"
    "**I support Option [X] because:**\n"
    "\n"
    "[Your argument. Be specific. Reference evidence, experience, or constraints.]\n"
    "\n"
    "**Concerns about other options:**\n"
    "\n"
    "[Why you think the alternatives are weaker. Be substantive, not dismissive.]\n"
    "\n"
    "---\n"
    "\n"
    "## Response to Other Positions\n"
    "\n"
    "[After reading other participants' submissions, respond here. Address their\n"
    "arguments directly. Revise your position if persuaded, or explain why you hold.]\n"
    "\n"
    "---\n"
    "\n"
    "## Vote (final round only)\n"
    "\n"
    "- **My vote:** [Option X]\n"
    "- **Confidence:** [High / Medium / Low]\n"
    "- **If I'm wrong, it's because:** [What would prove your position wrong?]\n"
    "\n"
    "---\n"
    "\n"
    "*Named votes. On the record. Dissent preserved. Organizations that erase\n"
    "dissent can't learn from mistakes.*\n";

// Pads with a zero to at least two digits, so 7 becomes "07" while 12 stays "12". The width is a
// minimum: a longer number is not cut.
QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

}  // namespace

// The outer braces are the std::array, the inner ones the C array inside it. The size is part of
// the type declared in the header, so a fifth row needs both places changed; a row too few would
// still compile and leave null pointers at the end.
const std::array<PatternTemplate, 4> TEMPLATES = {{
    {"tunnel", TUNNEL_TEXT},
    {"pulse", PULSE_TEXT},
    {"forge", FORGE_TEXT},
    {"senate", SENATE_TEXT},
}};

// The pointer returned points into TEMPLATES, so it stays valid for the rest of the program and
// the caller must not free it. The comparison is case-sensitive: "tunnel" is found, "Tunnel" gives
// nullptr.
const PatternTemplate* find_template(const QString& pattern_name) {
    // Taken by reference because the address of t is returned; a copy would be gone once the loop
    // ended.
    for (const PatternTemplate& t : TEMPLATES)
        if (pattern_name == QLatin1String(t.name)) return &t;
    return nullptr;
}

// Copies the text up to the next opening brace, puts a value in place of the placeholder found
// there, and goes on behind it. For the line "## Thread: [{thread_id}]" taken alone, the brace is
// at index 12: twelve characters are copied, the ID is added, and i moves on by the key's 11
// characters to 23, the closing bracket. Values go in as they are, so an empty one simply leaves
// its place blank.
QString fill_template(const PatternTemplate& tpl, const QString& human_name, const QString& thread_id,
                      const QString& date, const QString& topic) {
    // keys and values are matched by index, so their order must agree, and the loop bound of 4
    // below must grow with them.
    static const QString keys[] = {QStringLiteral("{human_name}"), QStringLiteral("{thread_id}"),
                                   QStringLiteral("{date}"), QStringLiteral("{topic}")};
    const QString* values[] = {&human_name, &thread_id, &date, &topic};
    const QString text = QString::fromUtf8(tpl.text);
    QString out;
    // Enough for a template that holds each placeholder once, as the four here do; a repeated one
    // would only cost a reallocation.
    out.reserve(text.size() + human_name.size() + thread_id.size() + date.size() + topic.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype brace = text.indexOf(u'{', i);
        // No brace is left, so the remaining tail is copied whole. A text that ends right after a
        // placeholder leaves through the loop condition instead.
        if (brace < 0) {
            out += QStringView(text).mid(i);
            break;
        }
        out += QStringView(text).mid(i, brace - i);
        i = brace;
        bool matched = false;
        for (int k = 0; k < 4; ++k) {
            // Every key ends with its closing brace, so none is the beginning of another and the
            // order of the tests does not affect the result.
            if (QStringView(text).mid(i).startsWith(keys[k])) {
                out += *values[k];
                i += keys[k].size();
                matched = true;
                break;
            }
        }
        // A brace that starts no known placeholder is copied literally. Stepping past it matters:
        // otherwise indexOf would find the same brace again and the loop would never end.
        if (!matched) out += text.at(i++);
    }
    return out;
}

// An unknown pattern name throws before anything is written, though OUTBOX has been created by
// then.
PatternResult generate_pattern(const QString& pattern_name, const QString& human_name,
                               const QString& topic_text) {
    ensure_dir(OUTBOX);
    // The slug serves only the document writer; the title line gets topic_text unchanged.
    const QString slug = slugify(topic_text, 50);
    const PatternTemplate* tpl = find_template(pattern_name);
    if (!tpl) throw Error(QStringLiteral("unknown pattern: %1").arg(pattern_name));

    // The callback captures by reference, so it may run only while this call is active. It changes
    // nothing outside itself, so each run with a given ID yields a complete text for that ID.
    const NewDocument doc = write_new_document(pattern_name, slug, [&](const QString& tid) {
        // The date line has a clock reading of its own, after the thread ID's
        // (a starter made across midnight can show a later date than its ID).
        const LocalTime t = now();
        // The first arg fills the year, the second the two places left: 7 March 2025 gives
        // "2025-03-07".
        const QString date =
            QStringLiteral("%1-%2-%3").arg(t.year, 4, 10, QLatin1Char('0')).arg(two(t.month), two(t.day));
        return fill_template(*tpl, human_name, tid, date, topic_text);
    });
    // The text is taken from the writer's result; filling the template again here would read the
    // clock once more and could give another date.
    return PatternResult{doc.path, doc.text};
}

}  // namespace papyra
