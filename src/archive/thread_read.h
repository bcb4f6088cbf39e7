#pragma once
// A conversation as `papyra thread` and the assistant's read_thread give it:
// the thread that a document, a message file or an identifier names, its
// documents oldest first, and their text read once (convert/thread_render.h).
// Only reads the index and the documents.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace papyra {

struct ThreadFound {
    QString name;  // as search rows name it; empty for a message that has none yet
    // The documents in the form of the file layer, oldest message first (by
    // its own Date; undated ones last); rows whose file has gone are left out.
    std::vector<QString> documents;
    // How many messages the thread's messages answer or refer to that are
    // not in the index.
    int not_archived = 0;
    // The message was indexed before threads were kept: it alone is known
    // until a rebuild threads the archive.
    bool unthreaded = false;
};

// The thread `which` names: the path of a document, or of a message file
// (.eml, .msg) standing for its document; a thread as search rows name it
// ("<id>", "doc:12"); or a Message-ID, with or without its angle brackets.
// Throws Error saying what the index lacks when it knows none of these.
ThreadFound find_thread(const QString& which);

// One document's text; throws Error when it cannot be read.
using DocumentReader = std::function<QString(const QString& path)>;

struct ThreadText {
    QString text;  // the documents that could be read, as render_thread gives them
    // What is said about it: "6 messages, oldest first; 1 message they
    // answer is not in the archive" and the like. No mail text in it.
    QString summary;
    QStringList unreadable;  // "<document>: <reason>" of each document left out
};

// The conversation read once. Without a reader, documents are read as the
// archiving steps read them.
ThreadText thread_text(const ThreadFound& found, const DocumentReader& read = {});

}  // namespace papyra
