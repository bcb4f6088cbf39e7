#pragma once
// The layout of a plain-text body, at every level (the message's own and an
// enclosed message's alike), before noise stripping: what a mail program
// shows as white space stays white space without becoming Markdown.
// - A line of nothing but white space is an empty line, so a run of them is
//   one empty line like any other run of empty lines.
// - A paragraph indented by eight columns or more throughout (text laid out
//   by a program that turned HTML into text) would be a code block: when it
//   reads as prose (most lines start with a letter, none reads as code: a
//   brace, a call, a ";" at its end, a fence, a quote, list or diff mark),
//   it moves left by its common indentation, keeping the indentation of its
//   lines against each other.
#include <QString>

namespace papyra {

QString plain_layout(const QString& text);

}  // namespace papyra
