#pragma once
// XML parts of Office files read with bounds. Office XML never carries a
// document type declaration, so any DTD makes the part unreadable: no entity
// is declared, so none is expanded, external ones included, and nothing is
// ever fetched (Qt's reader resolves no external entity in any case, and
// XInclude is not processed). Nesting depth and token count are bounded.
#include "attach/budget.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

namespace papyra::attach {

// Elements open at once at most: real documents nest some 20 to 40 deep.
constexpr int kXmlMaxDepth = 256;
// Tokens one part yields at most: some 40 times the characters a document
// shows, and still far below what would take seconds to walk.
constexpr qint64 kXmlMaxTokens = 8'000'000;

class BoundedXml {
public:
    // Every token read is also taken from `budget` when one is given: the
    // message's parts together stop where it is spent.
    explicit BoundedXml(const QByteArray& bytes, ReadBudget* budget = nullptr);

    // The next element start or end, or text; false at the end of the part,
    // at an error, a DTD or a bound. The reader's state is that token.
    bool next();

    QXmlStreamReader& reader() { return r_; }
    bool start() const { return r_.isStartElement(); }
    bool end() const { return r_.isEndElement(); }
    bool text() const { return r_.isCharacters(); }
    // The local name of the element at the current start or end.
    QStringView name() const { return r_.name(); }
    QStringView attr(QLatin1String qualified) const { return r_.attributes().value(qualified); }
    int depth() const { return depth_; }

    // Skips the element whose start is current, up to and including its end.
    void skip();
    // The text inside the element whose start is current, up to its end.
    QString element_text();

    // The part was rejected or stopped early (DTD, depth, tokens, bad XML);
    // what was read before stays usable.
    bool stopped() const { return stopped_; }
    // A DTD was met: nothing of the part is to be used.
    bool has_dtd() const { return dtd_; }
    // The message's budget of tokens ran out here.
    bool budget_spent() const { return budget_spent_; }

private:
    QXmlStreamReader r_;
    ReadBudget* budget_ = nullptr;
    bool budget_spent_ = false;
    int depth_ = 0;
    qint64 tokens_ = 0;
    bool stopped_ = false;
    bool dtd_ = false;
    bool done_ = false;
};

}  // namespace papyra::attach
