// The drop zone: which drags it takes, what a drop hands on, and that each
// look really paints (the type selector only matches a class named DropZone).
#include "ui/drop_zone.h"
#include "ui/palette.h"
#include "ui_support.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QApplication>
#include <QLayout>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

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

// As the toolkit brings a drag over a window: the entry, then a move that
// starts out accepted when the entry was. The source hears the move's answer:
// whether it may drop.
bool drag_enter(DropZone& zone, const QMimeData* mime) {
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QCoreApplication::sendEvent(&zone, &enter);
    if (!enter.isAccepted()) return false;  // no move nor leave would come
    QDragMoveEvent move(QPoint(11, 11), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(enter.dropAction());
    move.accept();
    QCoreApplication::sendEvent(&zone, &move);
    return move.isAccepted();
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
        {{"/tmp/report.pdf", "/tmp/photo.png"}, false},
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
        // A refused drag says, while it is over the zone, what is taken.
        EXPECT_EQ(zone._hint->text(), c.accepted ? DropZone::idle_hint() : DropZone::refusal_hint());
        drag_leave(zone);
        EXPECT_EQ(zone._hint->text(), DropZone::idle_hint());
    }
    QMimeData text_only;
    text_only.setText(QStringLiteral("/tmp/a.eml"));
    EXPECT_FALSE(DropZone::_has_eml(&text_only));
    // A mail program's message data is taken; a file it only promises to
    // write (XDS) is not.
    QMimeData message;
    message.setData(QStringLiteral("message/rfc822"), "Subject: Hi\r\n\r\nBody\r\n");
    message.setData(QStringLiteral("text/x-moz-url"), "imap://mail.example.com/INBOX/42");
    EXPECT_TRUE(DropZone::_has_eml(&message));
    QMimeData promise;
    promise.setData(QStringLiteral("XdndDirectSave0"), "Hi.eml");
    promise.setData(QStringLiteral("application/x-moz-file-promise-url"), "imap://mail.example.com/INBOX/42");
    EXPECT_FALSE(DropZone::_has_eml(&promise));
    EXPECT_EQ(DropZone::refusal_hint(), QStringLiteral("Only .eml and .msg messages can be dropped here"));
}

TEST(DropZone, DropEmitsEveryMailFileInOrderOrTheMessageData) {
    DropZone zone;
    QSignalSpy files(&zone, &DropZone::file_dropped);
    QSignalSpy messages(&zone, &DropZone::message_dropped);
    auto mixed = urls({"/tmp/a.txt", "/tmp/b.eml", "/tmp/C.MSG", "https://example.com/x.eml", "/tmp/d.eml"});
    ASSERT_TRUE(drag_enter(zone, mixed.get()));
    EXPECT_FALSE(drop(zone, mixed.get()));  // the source keeps its files
    ASSERT_EQ(files.count(), 3);
    EXPECT_EQ(files.at(0).at(0).toString(), QStringLiteral("/tmp/b.eml"));
    EXPECT_EQ(files.at(1).at(0).toString(), QStringLiteral("/tmp/C.MSG"));  // letter case untouched
    EXPECT_EQ(files.at(2).at(0).toString(), QStringLiteral("/tmp/d.eml"));
    EXPECT_EQ(messages.count(), 0);
    EXPECT_EQ(zone.styleSheet(), DROP_HOVER);  // until the window shows the working look

    // Message data alone: its bytes, as dragged.
    const QByteArray bytes = "Subject: Hi\r\n\r\nBody\r\n";
    QMimeData message;
    message.setData(QStringLiteral("message/rfc822"), bytes);
    ASSERT_TRUE(drag_enter(zone, &message));
    drop(zone, &message);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toByteArray(), bytes);
    // Beside a file of the message, the file is what is taken.
    auto both = urls({"/tmp/saved.eml"});
    both->setData(QStringLiteral("message/rfc822"), bytes);
    ASSERT_TRUE(drag_enter(zone, both.get()));
    drop(zone, both.get());
    EXPECT_EQ(messages.count(), 1);
    EXPECT_EQ(files.count(), 4);
}

// The zone is as high in every look and with every hint, so nothing below it
// moves under the pointer while messages come and go.
TEST(DropZone, KeepsItsHeightInEveryLook) {
    DropZone zone;
    zone.resize(316, 200);
    zone.show();
    const auto height = [&] {
        QApplication::processEvents();
        zone.layout()->activate();
        return std::make_pair(zone.sizeHint().height(), zone._hint->height());
    };
    const auto idle = height();
    zone.show_working();
    EXPECT_EQ(height(), idle);
    auto refused = urls({"/tmp/report.pdf"});
    drag_enter(zone, refused.get());
    EXPECT_EQ(height(), idle);
    zone.show_idle();
    drag_enter(zone, refused.get());
    EXPECT_EQ(height(), idle);
    // The hint's lines all show: its height holds the longest hint.
    EXPECT_GE(zone._hint->height(), zone._hint->heightForWidth(zone._hint->width()));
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
    EXPECT_EQ(zone._label->text(), QStringLiteral("Drop .eml or .msg here"));
    EXPECT_EQ(zone._label->styleSheet(), ZONE_CAPTION_IDLE_STYLE);
    // The hint speaks of this system's programs.
    EXPECT_EQ(zone._hint->text(),
              QStringLiteral("Drag messages from the file manager, or save them into the inbox folder.\n"
                             "From a mail program, save a message first if the drag is refused."));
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
    // A refused drag changes the look not at all, and its hint goes with it.
    zone.show_working();
    auto refused = urls({"/tmp/a.txt"});
    EXPECT_FALSE(drag_enter(zone, refused.get()));
    EXPECT_EQ(zone.styleSheet(), DROP_WORKING);
    EXPECT_EQ(zone._hint->text(), DropZone::refusal_hint());
    drag_leave(zone);
    EXPECT_TRUE(zone._hint->text().isEmpty());
}
