#include "convert/reply_to.h"

#include "base/text_classes.h"

#include <QRegularExpression>

namespace papyra {
namespace {

// The address of a rendered mailbox: inside its last angle brackets, or the
// whole text when it has none.
QString address_of(const QString& mailbox) {
    const qsizetype open = mailbox.lastIndexOf(u'<');
    const qsizetype close = mailbox.lastIndexOf(u'>');
    if (open >= 0 && close > open) return mailbox.mid(open + 1, close - open - 1).trimmed().toLower();
    return mailbox.trimmed().toLower();
}

// The display name of a rendered mailbox, without its quotes.
QString name_of(const QString& mailbox) {
    const qsizetype open = mailbox.lastIndexOf(u'<');
    QString name = (open >= 0 ? mailbox.left(open) : QString()).trimmed();
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) name = name.mid(1, name.size() - 2);
    return name;
}

// Whether a rendered list holds more than one mailbox: a comma outside quotes
// and angle brackets.
bool several(const QString& list) {
    bool quoted = false, angle = false;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QChar c = list.at(i);
        if (c == u'\\' && quoted) ++i;
        else if (c == u'"') quoted = !quoted;
        else if (!quoted && c == u'<') angle = true;
        else if (!quoted && c == u'>') angle = false;
        else if (!quoted && !angle && (c == u',' || c == u';')) return true;
    }
    return false;
}

}  // namespace

QString person_behind_list(const MessageFields& fields) {
    // "Tom Lee via Users", "'Tom Lee' via Users": a name, "via", the list's name.
    static const QRegularExpression rewrite = text::compiled("\\S.*\\svia\\s+\\S", true);
    QString reply_to = fields.reply_to.trimmed();
    if (reply_to.isEmpty() || several(reply_to) || several(fields.from)) return {};
    if (!rewrite.match(name_of(fields.from)).hasMatch()) return {};
    const QString writer = address_of(reply_to), list = address_of(fields.from);
    if (!writer.contains(u'@') || writer == list) return {};
    return reply_to;
}

}  // namespace papyra
