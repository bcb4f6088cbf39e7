#pragma once
// What the side table knows of one document besides its text: the message's
// date as an instant, its people, its attachments, its kind, the identifiers
// that name it, and the message file it came from. Read from the document's
// header block, and from the message's own header block when its file is
// known, which then wins: a document shows long address lists cut short.
#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

namespace papyra {

struct Envelope;

struct SideRow {
    // "YYYY-MM-DDTHH:MM:SSZ"; empty (NULL in the table) when no date parses.
    QString date_utc;
    // The From value and the To and CC lists as written, display names
    // included (people_of reads them); recipients holds one list per line.
    // A starter's from_addr is its author's name.
    QString from_addr;
    QString recipients;
    QStringList attachment_names;
    QString kind;  // "email" or "pattern", as the content type rule says
    QString message_id, in_reply_to;
    QStringList refs;
    QString thread_id;  // the thread step's answer (archive/threading.h); a fresh reading keeps the old one
    // The filed .eml or .msg as the file layer names it, and the SHA-256 of
    // its bytes in hex; both empty when no message file is known.
    QString source_path;
    QByteArray source_sha256;
};

// The facts a document's text and name give; attachment_names as listed
// beside it (see doc_folder.h), or else as its Attachments line names them.
// No source is known yet.
SideRow facts_of_document(const QString& text, const QString& filename, const QStringList& attachment_names);

// The message file's own values put over the document's: the date, the
// sender and recipients, and the identifiers (the document's Message-ID line
// is kept when it has one). source_path and the digest are set.
void take_source(SideRow& row, const Envelope& source, const QString& source_path, const QByteArray& sha256);

// A message whose own header block names no message it answers may carry
// Outlook's winmail.dat, which then knows them (and its Message-ID, when the
// header block has none): those are put into the envelope. Anything else is
// left as it is; the message is parsed whole only when it holds such a part.
void take_tnef_ids(Envelope& envelope, const QByteArray& bytes);

// The instant a Date value stands for, as date_utc writes it; empty when it
// names none. Read as the converter normalises dates; a zone that is unknown
// or absent counts as UTC, a bare YYYY-MM-DD as the local midnight.
QString date_utc_of(const QString& written);

// date_utc of the local midnight that begins the day.
QString day_start_utc(const QDate& day);

// The addresses and display names of an address list as the documents write
// it ("Ann Lee <ann@x.org>, \"Berg, Anna\" <anna@y.org>"); a name alone (a
// starter's author) is a person without an address.
struct Person {
    QString name;     // unquoted
    QString address;  // lower case; empty when none
};
std::vector<Person> people_of(const QString& list);

// Whether someone in the list (lines of address lists) is who `who` names,
// without regard to case: a whole address, its local part, its domain, or
// the words of a display name in their order ("Anna", "Berg", "Anna Berg").
bool names_person(const QString& list, const QString& who);

// The subject as the join of documents with their messages compares it:
// case folded, white space runs one blank, at most 200 characters.
QString subject_key(const QString& subject);

// A Message-ID as the table holds it: without blanks and angle brackets.
QString bare_message_id(const QString& written);

// The SHA-256 of the bytes, in lower-case hex.
QByteArray sha256_hex(const QByteArray& bytes);

}  // namespace papyra
