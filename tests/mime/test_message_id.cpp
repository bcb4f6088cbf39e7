#include "mime/message_id.h"

#include <gtest/gtest.h>

using namespace papyra;

TEST(MessageIds, ReadFromFieldValues) {
    struct Case {
        const char* value;
        const char* ids;  // joined by " "
    };
    const Case cases[] = {
        {"<a.b@x.y>", "<a.b@x.y>"},
        {"  <a.b@x.y>  (Tom's message)", "<a.b@x.y>"},
        {"<one@x.y> <two@x.y>\r\n\t<three@x.y>", "<one@x.y> <two@x.y> <three@x.y>"},
        // Folding inside an id, and phrases around ids as old programs wrote them.
        {"<long.\r\n id@x.y>", "<long.id@x.y>"},
        {"Your message of Tue, 5 Mar 2024 <q@x.y>", "<q@x.y>"},
        {"<<inner@x.y>", "<inner@x.y>"},
        // One word without brackets is an id; a phrase or an empty value is none.
        {"bare@x.y", "<bare@x.y>"},
        {"not an id", ""},
        {"", ""},
        {"<>", ""},
        {"<unclosed@x.y", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(message_ids(QString::fromUtf8(c.value)).join(u' '), QString::fromUtf8(c.ids)) << c.value;
}

TEST(MessageIds, Bounded) {
    QString many;
    for (int i = 0; i < 500; ++i) many += QStringLiteral("<%1@x.y> ").arg(i);
    EXPECT_EQ(message_ids(many).size(), kMaxMessageIds);
    EXPECT_TRUE(message_ids(u'<' + QString(2000, u'a') + QStringLiteral("@x.y>")).isEmpty());
}
