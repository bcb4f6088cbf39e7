#pragma once
// The message identifiers that tie a message to the ones it answers: the
// Message-ID, In-Reply-To and References fields (and their Outlook
// properties) read as lists of "<id>", whatever comments or phrases the
// sender wrapped around them.
#include <QString>
#include <QStringList>

namespace papyra {

// Every "<...>" of the value in order, each on one line and at most one
// field line long; a value without angle brackets that is one word is taken
// as that one id. At most kMaxMessageIds are read.
QStringList message_ids(const QString& value);

constexpr int kMaxMessageIds = 200;

}  // namespace papyra
