// The initiate panel: the state file's exact bytes and lenient reading,
// validation, starters shown as results, and the dice.
#include "base/clock.h"
#include "ui/palette.h"
#include "ui/state_file.h"
#include "window_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <vector>

using namespace papyra;
using namespace papyra::testing;

namespace {

// The caption must match a button's whole text, letter case included, and the first match is
// clicked. A caption that matches nothing is a non-fatal failure, so the calling test runs on and
// its later checks fail as well.
void click(PapyraWindow& w, const char* caption) {
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == QLatin1String(caption)) return QTest::mouseClick(b, Qt::LeftButton);
    ADD_FAILURE() << "no button " << caption;
}

// Hidden files are listed too, so a dot file left behind by a write would show up in the counts. A
// folder that does not exist gives an empty list.
QStringList outbox_files() { return QDir(OUTBOX).entryList(QDir::Files | QDir::Hidden); }

}  // namespace

TEST(StateFile, WrittenExactlyAsOneAsciiLine) {
    struct Case {
        const char* name;
        const char* topic;
        const char* bytes;
    };
    const Case cases[] = {
        {"Team-Lead", "migration-plan", R"({"name": "Team-Lead", "topic": "migration-plan"})"},
        {"Zo\xc3\xab", "x", R"({"name": "Zo\u00eb", "topic": "x"})"},
        {"\xc3\x84\xe2\x80\x94", "\xf0\x9f\x98\x80", R"({"name": "\u00c4\u2014", "topic": "\ud83d\ude00"})"},
        {"a\"b\\c/d", "\b\f\n\r\t\x01\x1f\x7f",
         R"({"name": "a\"b\\c/d", "topic": "\b\f\n\r\t\u0001\u001f)"
         "\x7f\"}"},
        {"", "", R"({"name": "", "topic": ""})"},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name), topic = QString::fromUtf8(c.topic);
        EXPECT_EQ(state_json(name, topic).toStdString(), std::string(c.bytes));
        // Reading back must restore the exact text. In the last row both fields are present but
        // empty, which is not the same as a missing field (nullopt).
        const SavedState back = parse_state(state_json(name, topic));
        EXPECT_EQ(back.name, std::optional<QString>(name));
        EXPECT_EQ(back.topic, std::optional<QString>(topic));
    }
}

TEST(StateFile, ReadLeniently) {
    struct Case {
        QByteArray bytes;
        std::optional<QString> name, topic;
    };
    // Each field is judged by itself as long as the document parses: a name of 5 is dropped while
    // its topic is kept. A document that is not an object, is cut short or is not valid UTF-8
    // yields neither field, even where one looks readable. A leading byte order mark is skipped.
    const std::vector<Case> cases = {
        {R"({"name": "Ann", "topic": "plan"})", QStringLiteral("Ann"), QStringLiteral("plan")},
        {R"({"topic": "plan", "name": 5})", std::nullopt, QStringLiteral("plan")},
        {R"({"name": "Ann", "topic": null})", QStringLiteral("Ann"), std::nullopt},
        {R"(["Ann", "plan"])", std::nullopt, std::nullopt},
        {R"("Ann")", std::nullopt, std::nullopt},
        {R"({"name": "Ann")", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"\xEF\xBB\xBF{\"name\": \"Zo\xC3\xAB\"}", QStringLiteral("Zo\u00eb"), std::nullopt},
        {"{\"name\": \"Zo\xEB\", \"topic\": \"t\"}", std::nullopt, std::nullopt},  // Latin-1: not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        const SavedState s = parse_state(c.bytes);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.topic, c.topic);
    }
    // A missing file reads as no saved state, not as an error.
    EXPECT_FALSE(read_state_file(QStringLiteral("/nonexistent/.papyra_state.json")).name);
}

TEST_F(WindowTest, FieldsStartFromSettingsStateOrPlaceholder) {
    struct Case {
        const char* setting;  // user.name
        QByteArray state;     // "" for no state file
        const char* name;
        const char* topic;
    };
    // The configured name wins over the saved one, and "Anonymous" stands in when neither gives a
    // usable name. The topic comes from the state file alone, so a setting of "Boss" still leaves
    // the saved "plan" in place.
    const Case cases[] = {
        {"", "", "Anonymous", ""},
        {"", R"({"name": "Saved", "topic": "plan"})", "Saved", "plan"},
        {"Boss", R"({"name": "Saved", "topic": "plan"})", "Boss", "plan"},
        {"", R"(["Saved"])", "Anonymous", ""},
        {"", R"({"name": 7, "topic": "plan"})", "Anonymous", "plan"},
        {"", "{broken", "Anonymous", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.toStdString() + " / " + c.setting);
        // Settings and state file are put in place before open(), since the fields are checked
        // right after it with no further step.
        layout.configure([&](Config& cfg) { cfg.default_name = QString::fromUtf8(c.setting); });
        // An empty state means no file at all, so one from an earlier row has to go first.
        // remove() just returns false when there is none.
        QFile::remove(STATE_FILE);
        if (!c.state.isEmpty()) layout.write(STATE_FILE, c.state);
        PapyraWindow& w = open();
        EXPECT_EQ(w._name_input->text(), QString::fromUtf8(c.name));
        EXPECT_EQ(w._topic_input->text(), QString::fromUtf8(c.topic));
    }
}

TEST_F(WindowTest, RefusalsNameTheFieldAndFocusIt) {
    PapyraWindow& w = shown();
    w.activateWindow();
    // focusWidget() names a widget only while its window is active. Without this wait the focus
    // checks below could fail for reasons that have nothing to do with the panel.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    struct Case {
        const char* name;
        const char* topic;
        const char* message;
        const char* name_after;
        const char* topic_after;
        bool name_focused;
    };
    // The name is checked before the topic, so with both unusable only the name is reported. An
    // empty name counts as the placeholder. The fields are trimmed even when the click is refused,
    // and the blanks include the wide space U+3000 and the no-break space U+00A0.
    const Case cases[] = {
        {"Anonymous", "", "Change your name from Anonymous", "Anonymous", "", true},
        {"  Anonymous \t", "x", "Change your name from Anonymous", "Anonymous", "x", true},
        {"", "", "Change your name from Anonymous", "", "", true},
        {" \u3000", "x", "Change your name from Anonymous", "", "x", true},
        {"Ann", "   ", "Enter a topic first", "Ann", "", false},
        {"Ann", "\t\u00a0", "Enter a topic first", "Ann", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.topic);
        w._name_input->setText(QString::fromUtf8(c.name));
        w._topic_input->setText(QString::fromUtf8(c.topic));
        click(w, "Forge");
        EXPECT_EQ(counter_text(w), QString::fromUtf8(c.message));
        EXPECT_EQ(w._counter->styleSheet(), ERROR_STATUS_STYLE);
        EXPECT_EQ(w._name_input->text(), QString::fromUtf8(c.name_after));
        EXPECT_EQ(w._topic_input->text(), QString::fromUtf8(c.topic_after));
        QLineEdit* focused = c.name_focused ? w._name_input : w._topic_input;
        EXPECT_EQ(QApplication::focusWidget(), focused);
        if (c.name_focused) {
            // The refused name is selected whole, so typing replaces it. For an empty name both
            // sides are empty.
            EXPECT_EQ(w._name_input->selectedText(), w._name_input->text());
        }
    }
    // Checked once after all the refusals: none of them may have saved the state or written a
    // starter.
    EXPECT_FALSE(QFileInfo::exists(STATE_FILE));
    EXPECT_TRUE(outbox_files().isEmpty());
}

// A name and a topic are kept as typed: only trimmed, with each run of
// blanks made one. The topic gives the file name its slug and the starter's
// title its words; the name survives a restart.
TEST_F(WindowTest, StarterIsSavedWrittenAndShown) {
    PapyraWindow& w = shown();
    w._name_input->setText(QStringLiteral("  Anna \t Berg "));
    w._topic_input->setText(QStringLiteral("  Migration   plan "));
    click(w, "Tunnel");
    EXPECT_EQ(w._name_input->text(), QStringLiteral("Anna Berg"));
    EXPECT_EQ(w._topic_input->text(), QStringLiteral("Migration plan"));
    EXPECT_EQ(layout.read(STATE_FILE), QByteArray(R"({"name": "Anna Berg", "topic": "Migration plan"})"));
    EXPECT_EQ(w._subj->text(), QStringLiteral("Tunnel initiated"));
    EXPECT_EQ(counter_text(w), QStringLiteral("Tunnel ready in outbox"));
    EXPECT_EQ(w._counter->styleSheet(), SUCCESS_STATUS_STYLE);
    EXPECT_FALSE(w._results->isHidden());
    EXPECT_EQ(w._folder, OUTBOX);
    EXPECT_EQ(w._path->toolTip(), w._md_path);
    // The caption goes in upper case, the topic in lower case with a hyphen for its blank:
    // "Migration plan" gives "migration-plan". What stands before the underscore is left open
    // here.
    EXPECT_TRUE(QFileInfo(w._md_path).fileName().endsWith(QStringLiteral("_TUNNEL_migration-plan.md")));
    EXPECT_EQ(layout.read(w._md_path), w._markdown.toUtf8());
    // This holds only if the preview takes the document as plain text; rendered Markdown would
    // lose its marks.
    EXPECT_EQ(w._preview->toPlainText(), w._markdown);
    EXPECT_TRUE(w._markdown.startsWith(QStringLiteral("# Tunnel Communication: Migration plan\n")));
    EXPECT_TRUE(w._markdown.contains(QStringLiteral("\n**From:** Anna Berg\n")));
    EXPECT_EQ(w._count, 0);  // starters are not counted
    EXPECT_EQ(w.drop_zone->styleSheet(), DROP_IDLE);

    // The fields are not touched between clicks, so the cleaned topic serves every starter. Each
    // click replaces the result shown but adds a file of its own, which makes four with the Tunnel
    // above.
    for (const char* caption : {"Pulse", "Forge", "Senate"}) {
        click(w, caption);
        EXPECT_EQ(counter_text(w), QString::fromLatin1(caption) + QStringLiteral(" ready in outbox"));
        EXPECT_EQ(w._subj->text(), QString::fromLatin1(caption) + QStringLiteral(" initiated"));
        EXPECT_TRUE(w._md_path.endsWith(
            QStringLiteral("_%1_migration-plan.md").arg(QString::fromLatin1(caption).toUpper())));
    }
    EXPECT_EQ(outbox_files().size(), 4);

    // "OK" leaves both fields; the next start shows what was saved.
    QTest::mouseClick(w._reset_btn, Qt::LeftButton);
    EXPECT_EQ(w._topic_input->text(), QStringLiteral("Migration plan"));
    w._topic_input->setText(QStringLiteral("typed, never accepted"));
    // This destroys the window that w refers to, so w must not be used below. Closing does not
    // save the fields: the state is still that of the last starter.
    win.reset();
    PapyraWindow& again = open();
    EXPECT_EQ(again._name_input->text(), QStringLiteral("Anna Berg"));
    EXPECT_EQ(again._topic_input->text(), QStringLiteral("Migration plan"));
}

// Only the exact spelling "Anonymous" is refused. The tab inside the topic becomes one space,
// while the underscore stays as typed.
TEST_F(WindowTest, LowerCaseAnonymousAndInnerRunsAreAccepted) {
    PapyraWindow& w = open();
    w._name_input->setText(QStringLiteral("anonymous"));
    w._topic_input->setText(QStringLiteral("a  b\tc_d"));
    click(w, "Pulse");
    EXPECT_EQ(counter_text(w), QStringLiteral("Pulse ready in outbox"));
    EXPECT_EQ(w._topic_input->text(), QStringLiteral("a b c_d"));
    EXPECT_EQ(layout.read(STATE_FILE), QByteArray(R"({"name": "anonymous", "topic": "a b c_d"})"));
}

TEST_F(WindowTest, StateFileThatCannotBeWrittenIsReportedWithoutStarter) {
    PapyraWindow& w = open();
    // Made after the window has opened, so only the write meets it. A folder cannot be opened as a
    // file for writing, whatever rights the user running the test has.
    ASSERT_TRUE(QDir().mkpath(STATE_FILE));  // a folder where the file should be
    w._name_input->setText(QStringLiteral("Ann  Lee"));
    w._topic_input->setText(QStringLiteral("plan"));
    click(w, "Senate");
    EXPECT_TRUE(counter_text(w).startsWith(QStringLiteral("Error: "))) << counter_text(w).toStdString();
    EXPECT_TRUE(counter_text(w).contains(STATE_FILE));
    EXPECT_EQ(w._counter->styleSheet(), ERROR_STATUS_STYLE);
    EXPECT_EQ(w._name_input->text(), QStringLiteral("Ann Lee"));
    // The state is saved before the starter is written, so a failed save leaves the outbox empty.
    EXPECT_TRUE(outbox_files().isEmpty());
    // isHidden() tells the panel's own state, whether or not its window is on the screen.
    EXPECT_TRUE(w._results->isHidden());
}

TEST_F(WindowTest, FailedStarterKeepsSavedStateAndLastResult) {
    PapyraWindow& w = open();
    w.on_drop(eml_elsewhere(QStringLiteral("m.eml"), "Kept"));
    // Read without waiting, so the test relies on on_drop() having finished the conversion when it
    // returns.
    const QString kept = w._md_path;
    const QString blocker = layout.write(QStringLiteral("outbox-is-a-file"), "x");
    // The outbox changes under an open window, and the click must already use the new one. A plain
    // file at that path cannot serve as a folder, so the starter fails.
    layout.configure([&](Config& cfg) { cfg.outbox = blocker; });
    w._name_input->setText(QStringLiteral("Ann"));
    w._topic_input->setText(QStringLiteral("plan"));
    click(w, "Forge");
    EXPECT_TRUE(counter_text(w).startsWith(QStringLiteral("Error: ")));
    // The state was saved before the starter failed, and it is not rolled back.
    EXPECT_EQ(layout.read(STATE_FILE), QByteArray(R"({"name": "Ann", "topic": "plan"})"));
    EXPECT_EQ(w._md_path, kept);
    EXPECT_EQ(w._subj->text(), QStringLiteral("Kept"));
}

// The dice picks one of its own short meeting topics, never the one the
// field shows, and its face can be read.
TEST_F(WindowTest, DiceNeverRollsTheSameTopicTwiceInARow) {
    PapyraWindow& w = shown();
    // The fixture's draws count up: the list comes out in its order.
    QStringList rolled;
    for (int i = 0; i < 200; ++i) {
        const QString before = w._topic_input->text();
        QTest::mouseClick(w._dice_btn, Qt::LeftButton);
        const QString topic = w._topic_input->text();
        ASSERT_NE(topic, before) << i;
        ASSERT_FALSE(topic.isEmpty());
        EXPECT_LE(topic.size(), 24) << topic.toStdString();  // short enough for the field
        if (!rolled.contains(topic)) rolled << topic;
    }
    // Each topic is listed once, so this counts different topics. It is only a lower bound: the
    // list may grow without a change here.
    EXPECT_GE(rolled.size(), 40);
    // With the draw stuck on the one shown, the next topic comes instead.
    set_random([](std::uint32_t) { return 0u; });
    // With every draw 0, the first topic is always drawn. The first click finds it in the field
    // and takes the next one; the second click draws it again, finds the other one showing, and so
    // returns to it.
    w._topic_input->setText(PapyraWindow::_random_topic());
    const QString first = w._topic_input->text();
    QTest::mouseClick(w._dice_btn, Qt::LeftButton);
    EXPECT_NE(w._topic_input->text(), first);
    QTest::mouseClick(w._dice_btn, Qt::LeftButton);
    EXPECT_EQ(w._topic_input->text(), first);
    // Rolling only fills the field: it reports nothing and saves nothing until a starter is made.
    EXPECT_TRUE(counter_text(w).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(STATE_FILE));
    // Drawn at a size whose pips can be told apart.
    w._dice_btn->ensurePolished();
    // The style sheet's font is certain to apply only once the button is polished. pixelSize() is
    // -1 for a font set in points, so the size has to be given in pixels.
    EXPECT_GE(w._dice_btn->font().pixelSize(), 18);
}
