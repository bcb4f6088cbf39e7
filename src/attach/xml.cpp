/*
 * Walks an XML part token by token over Qt's stream reader. next() does all the counting of depth
 * and tokens and ends the walk for good at a DTD, an entity reference, a bound or an error. skip()
 * and element_text() are loops over next(), so the same bounds hold inside them.
 */
#include "attach/xml.h"

namespace papyra::attach {

BoundedXml::BoundedXml(const QByteArray& bytes, ReadBudget* budget) : r_(bytes), budget_(budget) {
    // Internal entities would only be declared in a DTD, which ends the
    // reading below; the limit is a second fence.
    r_.setEntityExpansionLimit(0);
}

bool BoundedXml::next() {
    while (!stopped_ && !done_) {
        if (++tokens_ > kXmlMaxTokens) break;
        if (budget_ && !budget_->take_tokens(1)) {
            budget_spent_ = true;
            break;
        }
        switch (r_.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth_ > kXmlMaxDepth) {
                stopped_ = true;
                return false;
            }
            return true;
        // depth_ drops before the end is reported: an element started at depth 3 ends with depth_
        // at 2, which is how skip() and element_text() tell its end from a child's.
        case QXmlStreamReader::EndElement: --depth_; return true;
        case QXmlStreamReader::Characters: return true;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            dtd_ = true;
            stopped_ = true;
            return false;
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::Invalid:
            done_ = true;
            stopped_ = r_.hasError();
            return false;
        default: continue;
        }
    }
    if (!done_) stopped_ = true;
    return false;
}

void BoundedXml::skip() {
    const int level = depth_;
    while (next())
        if (end() && depth_ < level) return;
}

}  // namespace papyra::attach

namespace papyra::attach {

QString BoundedXml::element_text() {
    QString out;
    const int level = depth_;
    while (next()) {
        if (text()) out += r_.text();
        else if (end() && depth_ < level) break;
    }
    return out;
}

}  // namespace papyra::attach
