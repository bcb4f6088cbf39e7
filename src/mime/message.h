#pragma once
// Reading one message: its header values as one line of decoded text each,
// its body part's text (plain text before HTML), and its attachments. What
// becomes of them in a document is the converter's business, not this room's.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace papyra {

struct Attachment {
    QString filename;  // as the message names it, decoded and trimmed
    QByteArray data;   // decoded content; text parts as UTF-8
    // Saved but left off the Attachments line: a container whose files are
    // listed in its place (winmail.dat).
    bool listed = true;
};

struct MessageFields {
    QString subject = QStringLiteral("(no subject)");  // without a Subject header
    QString from, to, cc, date;                        // empty when absent
    QString bcc;       // a sender's own copy or an Outlook file can name them; empty when absent
    QString reply_to;  // decoded like From; empty when absent
    // The identifiers that thread the message, each "<id>" (see message_id.h):
    // its own, and those of the messages it answers, blank-separated.
    QString message_id, in_reply_to, references;
    // A task's or an appointment's own fields ("Start", "Due", "Location"),
    // from an Outlook file; shown after the date.
    std::vector<std::pair<QString, QString>> more;
};

// One recipient of a delivery report (or of a disposition notification, whose
// action is the disposition: "displayed", "deleted", ...). Empty when absent.
struct ReportRecipient {
    QString recipient, action, status, diagnostic;
};

struct Section;

// A file part as an attachment reader needs it: its content with the transfer
// encoding undone but the charset kept, and the charset label when it has one.
struct AttachedPart {
    QString name;          // the file name, or one given to an unnamed invitation
    QString content_type;  // "type/subtype" in lower case
    QByteArray charset;    // the part's charset parameter; empty when none
    QByteArray data;
};

// An inline text part after the body, shown after it as a mail program
// shows it: plain text (text/enriched and text/richtext without their
// markup), or HTML to convert.
struct TextPart {
    QString text;
    bool is_html = false;
};

struct MessageContent {
    MessageFields fields;
    QString body;               // the body part's decoded text; empty when none
    bool body_is_html = false;  // the body part is exactly text/html
    // The unnamed inline text parts after the body part, in message order.
    std::vector<TextPart> more_text;
    QString encrypted_with;  // "S/MIME" or "PGP" when there is no body because it is encrypted
    // When the body is the plain part of a multipart/alternative: the text of
    // the HTML part beside it, which is what a mail program shows.
    QString alternative_html;
    // Every file to save for the message in message order, those inside its
    // enclosed messages included (an enclosed message is one file itself).
    std::vector<Attachment> attachments;
    // What the message carries besides its body, in message order.
    std::vector<Section> sections;
    int unread_parts = 0;  // parts past the reading limits (nesting depth, number of parts)
    // What other reading limits left out, or what was saved unread, each in
    // words for the document ("3 files in winmail.dat past the first 500").
    QStringList left_out;
};

// A piece of the message that follows its body in the document.
struct Section {
    enum class Kind {
        Message,  // an enclosed message, read as a message of its own
        Headers,  // a header block without its message (fields only)
        DeliveryReport,
        DispositionReport,
        FeedbackReport,  // an abuse or fraud report about the enclosed message
        Attachment,      // a file part whose text an attachment reader may give
    };
    Kind kind = Kind::Message;
    MessageContent message;                   // Message and Headers
    std::vector<ReportRecipient> recipients;  // delivery and disposition reports
    // A feedback report's fields as it names them, in its order.
    std::vector<std::pair<QString, QString>> fields;
    int fields_left_out = 0;  // a feedback report's fields past the cap
    AttachedPart part;        // Attachment
};

// Throws Error naming `name` when the bytes are no message at all (empty, or
// binary without a header block). A text without a header block is all body.
// An Outlook .msg (known by its leading bytes) is read as the message it holds.
MessageContent read_message(const QByteArray& bytes, const QString& name);

}  // namespace papyra
