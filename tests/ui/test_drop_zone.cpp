// The drop zone: which drags it takes, what a drop hands on, and that each
// look really paints (the type selector only matches a class named DropZone).
#include "ui/drop_zone.h"
#include "ui/palette.h"
#include "ui_support.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

using namespace papyra;
using papyra::testing::painted;

namespace {

std::unique_ptr<QMimeData> urls(std::initializer_list<const char*> items) {
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> list;
    for (const char* item : items) {
        const QString s = QString::fromUtf8(item);
        list << (s.contains(QLatin1String("://")) ? QUrl(s) : QUrl::fromLocalFile(s));
    }
    mime->setUrls(list);
    return mime;
}

bool drag_enter(DropZone& zone, const QMimeData* mime) {
    QDragEnterEvent ev(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    ev.setAccepted(false);
    QCoreApplication::sendEvent(&zone, &ev);
    return ev.isAccepted();
}

void drag_leave(DropZone& zone) {
    QDragLeaveEvent ev;
    QCoreApplication::sendEvent(&zone, &ev);
}

bool drop(DropZone& zone, const QMimeData* mime) {
    QDropEvent ev(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&zone, &ev);
    return ev.isAccepted();
}

// Inside the 2 px border, above the labels (the layout margin is 20 px).
QColor zone_background(DropZone& zone) { return painted(&zone, QPoint(zone.width() / 2, 8)); }

}  // namespace

TEST(DropZone, ClassNameMatchesTheLooksSelector) {
    DropZone zone;
    EXPECT_STREQ(zone.metaObject()->className(), "DropZone");
}

TEST(DropZone, AcceptsDragsCarryingALocalEmlFile) {
    struct Case {
        std::initializer_list<const char*> urls;
        bool accepted;
    };
    const Case cases[] = {
        {{"/tmp/a.txt"}, false},
        {{"/tmp/a.txt", "/tmp/b.eml"}, true},
        {{"/tmp/MAIL.EML"}, true},
        {{"https://example.com/x.eml"}, false},
        {{"/tmp/old.eml"}, true},  // a folder of that name passes too; nothing is opened
        {{"/tmp/.eml"}, true},
        {{"/tmp/notes.eml.part"}, false},
        {{"/tmp/Saved from Outlook.MSG"}, true},
        {{"/tmp/a.txt", "/tmp/b.msg"}, true},
        {{"/tmp/b.msg.part"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        auto mime = urls(c.urls);
        SCOPED_TRACE(mime->urls().isEmpty() ? std::string("(none)")
                                            : mime->urls().first().toString().toStdString());
        EXPECT_EQ(DropZone::_has_eml(mime.get()), c.accepted);
        DropZone zone;
        EXPECT_EQ(drag_enter(zone, mime.get()), c.accepted);
        EXPECT_EQ(zone.styleSheet(), c.accepted ? DROP_HOVER : DROP_IDLE);
    }
    QMimeData text_only;
    text_only.setText(QStringLiteral("/tmp/a.eml"));
    EXPECT_FALSE(DropZone::_has_eml(&text_only));
}

TEST(DropZone, DropEmitsFirstEmlPathOnly) {
    DropZone zone;
    QSignalSpy spy(&zone, &DropZone::file_dropped);
    auto mixed = urls({"/tmp/a.txt", "/tmp/b.eml", "/tmp/c.eml"});
    ASSERT_TRUE(drag_enter(zone, mixed.get()));
    EXPECT_FALSE(drop(zone, mixed.get()));  // the source keeps its file
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("/tmp/b.eml"));
    EXPECT_EQ(zone.styleSheet(), DROP_HOVER);  // until the window shows the working look

    auto upper = urls({"/tmp/MAIL.EML"});
    ASSERT_TRUE(drag_enter(zone, upper.get()));
    drop(zone, upper.get());
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toString(), QStringLiteral("/tmp/MAIL.EML"));
}

TEST(DropZone, InAndOutAgainEmitsNothing) {
    DropZone zone;
    QSignalSpy spy(&zone, &DropZone::file_dropped);
    auto mime = urls({"/tmp/b.eml"});
    ASSERT_TRUE(drag_enter(zone, mime.get()));
    drag_leave(zone);
    EXPECT_EQ(zone.styleSheet(), DROP_IDLE);
    EXPECT_EQ(spy.count(), 0);
}

TEST(DropZone, EachLookPaintsItsBackground) {
    DropZone zone;
    zone.resize(300, 200);
    EXPECT_EQ(zone_background(zone), QColor(DARK_CARD));
    auto mime = urls({"/tmp/b.eml"});
    drag_enter(zone, mime.get());
    EXPECT_EQ(zone_background(zone), QColor(QStringLiteral("#1a3a2a")));
    zone.show_working();
    EXPECT_EQ(zone_background(zone), QColor(QStringLiteral("#1a2a1a")));
    EXPECT_EQ(zone._icon->text(), QStringLiteral("\u2699"));
    EXPECT_EQ(zone._label->text(), QStringLiteral("Converting..."));
    EXPECT_EQ(zone._label->styleSheet(), ZONE_CAPTION_WORKING_STYLE);
    EXPECT_TRUE(zone._hint->text().isEmpty());
    zone.show_idle();
    EXPECT_EQ(zone_background(zone), QColor(DARK_CARD));
    EXPECT_EQ(zone._icon->text(), QStringLiteral("\U0001F4E7"));
    EXPECT_EQ(zone._label->text(), QStringLiteral("Drop e-mail (.eml) here"));
    EXPECT_EQ(zone._label->styleSheet(), ZONE_CAPTION_IDLE_STYLE);
    EXPECT_EQ(zone._hint->text(), QStringLiteral("Drag from Finder or drop in the inbox folder.\n"
                                                 "Direct drag from Outlook won't work on most systems."));
    // The labels show the zone's background through their own.
    EXPECT_EQ(painted(&zone, zone._hint->geometry().topLeft() + QPoint(1, 1)), QColor(DARK_CARD));
}

TEST(DropZone, HoverAroundWorkingLabels) {
    DropZone zone;
    zone.resize(300, 200);
    zone.show_working();
    auto mime = urls({"/tmp/b.eml"});
    ASSERT_TRUE(drag_enter(zone, mime.get()));
    EXPECT_EQ(zone_background(zone), QColor(QStringLiteral("#1a3a2a")));
    EXPECT_EQ(zone._label->text(), QStringLiteral("Converting..."));
    drag_leave(zone);
    EXPECT_EQ(zone.styleSheet(), DROP_IDLE);
    EXPECT_EQ(zone._icon->text(), QStringLiteral("\u2699"));
    EXPECT_EQ(zone._label->text(), QStringLiteral("Converting..."));
    // A refused drag changes nothing.
    zone.show_working();
    auto refused = urls({"/tmp/a.txt"});
    EXPECT_FALSE(drag_enter(zone, refused.get()));
    EXPECT_EQ(zone.styleSheet(), DROP_WORKING);
}
