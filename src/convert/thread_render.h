#pragma once
// A conversation read once: the documents of one thread, oldest first, each
// message with its header lines, its own new text and its attachment
// sections. What a message quotes of an earlier one is shown there already: a
// quoted part whose text is contained in an earlier message becomes one line
// naming that message. A quoted part that is not contained stays, marked as
// quoted (">"), so nothing is lost; answers written between quoted lines stay
// with the lines they answer. Stored documents are not changed.
#include <QString>

#include <vector>

namespace papyra {

// The documents as the archive stores them (a converted message's Markdown),
// oldest first; a document given twice is shown once. Each message is a "## "
// section named by its subject; its own headings and sections are moved below.
QString render_thread(const std::vector<QString>& documents);

// The line that stands for a quoted part contained in an earlier message.
// `date` and `from` as the earlier message's header block writes them.
QString quoting_line(const QString& date, const QString& from);

// A text as containment compares it: quote markers removed at each line's
// start, every run of white space one blank.
QString comparable_text(const QString& text);

}  // namespace papyra
