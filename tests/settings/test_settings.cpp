/*
 * Exercises how papyra.toml is read into a Config and how apply_config turns that Config into
 * globals such as INBOX and DB_PATH. Most tests write TOML text into a temporary app folder, load
 * it, and compare the fields, the warnings or the thrown Error. Outcomes differ by kind: an
 * unusable window or attachment value falls back to its default, an unknown name only adds a
 * warning, and a malformed file or an unusable path throws. Tests that look at the globals must
 * call apply_config first, because the TempLayout constructor has already pointed them at its own
 * folder.
 */
#include "base/error.h"
#include "settings/settings.h"
#include "support/layout.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace papyra;
using papyra::testing::TempLayout;

namespace {

// Each call truncates and rewrites the same file, so one layout can serve several loads in a row.
// An Error from the loader passes through to the caller.
Config load_with(const TempLayout& t, const QByteArray& toml) {
    t.write("app/papyra.toml", toml);
    return _load_config(t.path("app"));
}

}  // namespace

TEST(Settings, NoFileGivesDefaults) {
    TempLayout t;
    // Nothing creates empty-app, so the folder is missing here as well as the file.
    const Config cfg = _load_config(t.path("empty-app"));
    EXPECT_EQ(cfg.inbox, QDir::homePath() + "/Documents/papyra/inbox");
    EXPECT_EQ(cfg.outbox, QDir::homePath() + "/Documents/papyra/inbox/outbox");
    EXPECT_EQ(cfg.width, 340);
    EXPECT_EQ(cfg.min_height, 580);
    EXPECT_TRUE(cfg.always_on_top);
    EXPECT_EQ(cfg.default_name, "");
    apply_config(cfg, t.path("app"));
    EXPECT_EQ(DB_PATH, QDir::homePath() + "/Documents/papyra/inbox/archive/papyra.db");
    EXPECT_EQ(FOR_ARCHIVE, QDir::homePath() + "/Documents/papyra/inbox/for_archive");
    // The state file follows the folder passed as the second argument, while the archive paths
    // above follow cfg.inbox.
    EXPECT_EQ(STATE_FILE, t.path("app/.papyra_state.json"));
    // The loaded name stays empty; the substitute appears only in the global that apply_config
    // sets.
    EXPECT_EQ(DEFAULT_NAME, "Anonymous");
}

TEST(Settings, EmptyFileGivesDefaults) {
    TempLayout t;
    const Config cfg = load_with(t, "");
    EXPECT_EQ(cfg.inbox, QDir::homePath() + "/Documents/papyra/inbox");
    EXPECT_EQ(cfg.width, 340);
}

// The default outbox is a fixed path under the home folder and is not derived from the configured
// inbox. With inbox /srv/mail the archive becomes /srv/mail/archive, yet the outbox stays where it
// was.
TEST(Settings, InboxAloneMovesArchiveButNotOutbox) {
    TempLayout t;
    const Config cfg = load_with(t, "[paths]\ninbox = \"/srv/mail\"\n[window]\nalways_on_top = false\n");
    apply_config(cfg, t.path("app"));
    EXPECT_EQ(INBOX, "/srv/mail");
    EXPECT_EQ(ARCHIVE, "/srv/mail/archive");
    EXPECT_EQ(FOR_ARCHIVE, "/srv/mail/for_archive");
    EXPECT_EQ(DB_PATH, "/srv/mail/archive/papyra.db");
    EXPECT_EQ(OUTBOX, QDir::homePath() + "/Documents/papyra/inbox/outbox");
    EXPECT_FALSE(CFG.always_on_top);
}

TEST(Settings, EachKeyIndependentAndTildeOnlyAtStart) {
    TempLayout t;
    const Config cfg = load_with(t,
                                 "[paths]\noutbox = \"out/~x\"\n[window]\nwidth = 400\nmin_height = 900\n"
                                 "[user]\nname = \"Zoë\"\n[other]\nx = 1\n");
    // A relative path comes back exactly as written: it is not made absolute, and a tilde further
    // in is left alone.
    EXPECT_EQ(cfg.outbox, "out/~x");
    EXPECT_EQ(cfg.width, 400);
    EXPECT_EQ(cfg.min_height, 900);
    EXPECT_EQ(cfg.default_name, QString::fromUtf8("Zoë"));
    EXPECT_EQ(cfg.inbox, QDir::homePath() + "/Documents/papyra/inbox");
}

TEST(Settings, WrongTypeOfWindowValueKeepsDefault) {
    TempLayout t;
    const Config cfg = load_with(t, "[window]\nwidth = \"wide\"\nalways_on_top = 3\n");
    EXPECT_EQ(cfg.width, 340);
    EXPECT_TRUE(cfg.always_on_top);
    // The values are spliced in as raw TOML, which gives a string, a float, a boolean and an array
    // in turn.
    for (const char* value : {"\"tall\"", "580.5", "true", "[580]"}) {
        const Config other = load_with(t, QByteArray("[window]\nmin_height = ") + value + "\nwidth = 400\n");
        EXPECT_EQ(other.min_height, 580) << value;
        EXPECT_EQ(other.width, 400) << value;  // the other keys still count
    }
}

TEST(Settings, WindowValuesOfTheWrongTypeOrOutOfRangeKeepTheDefaultWithAWarning) {
    struct Case {
        const char* toml;
        std::int64_t width, min_height;
        const char* warns;  // nullptr: no warning
    };
    // Both bounds are inclusive: 200 and 4000 are accepted, 199 and 4001 are not. The value
    // 3000000000 does not fit a signed 32-bit integer, so it has to be range-checked before any
    // narrowing for the warning to quote it unchanged. 400.0 is refused although it is numerically
    // whole, because its TOML type is float.
    const Case cases[] = {
        {"width = 200\nmin_height = 4000", 200, 4000, nullptr},
        {"width = \"wide\"", 340, 580, "window.width is not a whole number; the default 340 is used"},
        {"width = 3000000000", 340, 580, "window.width = 3000000000 is outside 200 to 4000 pixels"},
        {"min_height = -1", 340, 580,
         "window.min_height = -1 is outside 200 to 4000 pixels; the default 580"},
        {"width = 199\nmin_height = 4001", 340, 580, "window.min_height = 4001"},
        {"width = 400.0", 340, 580, "window.width is not a whole number"},
        {"always_on_top = 3", 340, 580, "window.always_on_top is not true or false"},
    };
    for (const Case& c : cases) {
        TempLayout t;
        const Config cfg = load_with(t, QByteArray("[window]\n") + c.toml + "\n");
        EXPECT_EQ(cfg.width, c.width) << c.toml;
        EXPECT_EQ(cfg.min_height, c.min_height) << c.toml;
        // Holds for every row: the key is either absent or set to 3, and both leave the default of
        // true.
        EXPECT_TRUE(cfg.always_on_top) << c.toml;
        if (!c.warns) {
            EXPECT_TRUE(cfg.warnings.isEmpty()) << c.toml;
            continue;
        }
        // Joining the list lets a row match any one of its warnings; the row with 199 and 4001
        // looks for the min_height text only.
        EXPECT_TRUE(cfg.warnings.join('\n').contains(QLatin1String(c.warns)))
            << c.toml << ": " << cfg.warnings.join('\n').toStdString();
    }
}

// A table or key the program does not know is a typing mistake the user
// would never learn of: each is named in a warning, and the rest still counts.
TEST(Settings, UnknownTablesAndKeysAreNamedInAWarning) {
    struct Case {
        const char* toml;
        QStringList warns;  // exactly these, in order
    };
    // A near miss such as widht earns a suggestion, while height gets none. A known key placed
    // outside its table is told which table it belongs in.
    const Case cases[] = {
        {"[paths]\ninbox = \"/srv/mail\"\n[window]\nwidth = 400\n[user]\nname = \"A\"\n"
         "[attachments]\nread = false\nmax_chars = 10\n",
         {}},
        {"[path]\ninbox = \"/srv/mail\"\n",
         {"papyra.toml: unknown table [path] is ignored; did you mean [paths]?"}},
        {"[window]\nwidht = 400\nheight = 900\n",
         {"papyra.toml: unknown key window.widht is ignored; did you mean window.width?",
          "papyra.toml: unknown key window.height is ignored"}},
        {"inbox = \"/srv/mail\"\n[colours]\naccent = \"red\"\n",
         {"papyra.toml: unknown key inbox is ignored; it belongs in [paths]",
          "papyra.toml: unknown table [colours] is ignored"}},
        {"[attachments]\nmax_char = 10\n",
         {"papyra.toml: unknown key attachments.max_char is ignored; did you mean attachments.max_chars?"}},
    };
    for (const Case& c : cases) {
        TempLayout t;
        const Config cfg = load_with(t, c.toml);
        // Compares the whole list, so an extra, missing or reordered warning fails, and the first
        // row must give none at all.
        EXPECT_EQ(cfg.warnings, c.warns) << c.toml << ": " << cfg.warnings.join('\n').toStdString();
        // What is known still counts beside what is not.
        if (QByteArray(c.toml).startsWith("[window]")) {
            // The one row that starts with [window] misspells width, so its 400 must not be
            // applied: the suggestion is only text and the default stays.
            EXPECT_EQ(cfg.width, 340);
        }
    }
}

TEST(Settings, RefusedFilesNameTheProblem) {
    struct Case {
        const char* toml;
        const char* says;
    };
    // A blank path is refused like an empty one, whether it holds spaces, a tab (the doubled
    // backslash leaves the escape for the TOML parser) or the wide space U+3000. For the two rows
    // that are not valid TOML, only the file name is required in the message.
    const Case cases[] = {
        {"[paths\ninbox = 1", "papyra.toml"},
        {"paths = 3\n", "[paths] must be a table"},
        {"window = \"x\"\n", "[window] must be a table"},
        {"user = [1]\n", "[user] must be a table"},
        {"[paths]\ninbox = 5\n", "paths.inbox must be a string"},
        {"[paths]\noutbox = true\n", "paths.outbox must be a string"},
        {"\xff\xfe = 1\n", "papyra.toml"},
        {"[paths]\ninbox = \"\"\n", "papyra.toml: paths.inbox must not be empty"},
        {"[paths]\noutbox = \"\"\n", "papyra.toml: paths.outbox must not be empty"},
        {"[paths]\ninbox = \" \\t \"\n", "papyra.toml: paths.inbox must not be empty"},
        {"[paths]\noutbox = \"\u3000\"\n", "papyra.toml: paths.outbox must not be empty"},
        {"[paths]\ninbox = \"@/a-file\"\n", "papyra.toml: paths.inbox: @/a-file is a file, not a folder"},
        {"[paths]\noutbox = \"@/a-file\"\n", "papyra.toml: paths.outbox: @/a-file is a file, not a folder"},
    };
    for (const Case& c : cases) {
        TempLayout t;
        // "@" stands for the temp folder, which holds a plain file "a-file".
        t.write("a-file", "x");
        // Both the input and the expected text get the same root, so the message has to quote the
        // real path. With root /tmp/abc, "@/a-file" becomes /tmp/abc/a-file in both.
        const QByteArray toml = QByteArray(c.toml).replace('@', t.root().toUtf8());
        const std::string says = QString::fromUtf8(c.says).replace(u'@', t.root()).toStdString();
        try {
            load_with(t, toml);
            ADD_FAILURE() << "accepted: " << c.toml;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
}

TEST(Settings, UnreadableFileIsRefused) {
    TempLayout t;
    // Something exists under the name, so this must not pass for a missing file, which would
    // quietly give defaults.
    QDir().mkpath(t.path("app/papyra.toml"));  // a folder where the file should be
    EXPECT_THROW(_load_config(t.path("app")), Error);
}

// What stands at the settings file's name: a link to a regular file is read;
// anything that is no regular file, or one past the size limit, stops the
// start with the reason, and never blocks (a named pipe without a writer).
TEST(Settings, TheFileMustBeARegularFileOfSaneSize) {
    enum Kind { Link, Fifo, LinkToFifo, Large, DanglingLink };
    struct Case {
        Kind kind;
        const char* says;  // nullptr: read, width 400
    };
    // A dangling link counts as no file at all. Its "defaults" entry is a marker and never matched
    // as a message, which is why the checks below test for that kind separately.
    const Case cases[] = {
        {Link, nullptr},
        {Fifo, "papyra.toml: is a named pipe, not a regular file"},
        {LinkToFifo, "papyra.toml: is a named pipe, not a regular file"},
        {Large, "papyra.toml: larger than 1 MB"},
        {DanglingLink, "defaults"},
    };
    for (const Case& c : cases) {
        TempLayout t;
        // symlink and mkfifo do not create parent folders, so app must exist before the switch.
        QDir().mkpath(t.path("app"));
        const QByteArray file = QFile::encodeName(t.path("app/papyra.toml"));
        const QByteArray elsewhere = QFile::encodeName(t.path("elsewhere.toml"));
        switch (c.kind) {
        case Link:
            t.write("elsewhere.toml", "[window]\nwidth = 400\n");
            ASSERT_EQ(::symlink(elsewhere.constData(), file.constData()), 0);
            break;
        case Fifo: ASSERT_EQ(::mkfifo(file.constData(), 0600), 0); break;
        case LinkToFifo:
            ASSERT_EQ(::mkfifo(elsewhere.constData(), 0600), 0);
            ASSERT_EQ(::symlink(elsewhere.constData(), file.constData()), 0);
            break;
        // One long comment line of MAX_SETTINGS_BYTES + 3 bytes: it is valid TOML, so size is the
        // only reason to refuse it.
        case Large: t.write("app/papyra.toml", "# " + QByteArray(MAX_SETTINGS_BYTES, 'x') + "\n"); break;
        case DanglingLink: ASSERT_EQ(::symlink(elsewhere.constData(), file.constData()), 0); break;
        }
        try {
            const Config cfg = _load_config(t.path("app"));
            const bool accepted = c.kind == DanglingLink || !c.says;
            EXPECT_TRUE(accepted) << "accepted: " << c.says;
            // A dangling link gives 340 and a good link 400. For a file accepted by mistake, width
            // is compared with itself, so only the expectation above reports it.
            EXPECT_EQ(cfg.width, c.kind == DanglingLink ? 340 : accepted ? 400 : cfg.width);
        } catch (const Error& e) {
            // Reaching this point is right only for a kind that has a message and is not the
            // dangling link.
            EXPECT_TRUE(c.says && c.kind != DanglingLink) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says ? c.says : "?"), std::string::npos) << e.what();
        }
    }
}

TEST(Settings, HomeExpansion) {
    EXPECT_EQ(expand_home("~"), QDir::homePath());
    EXPECT_EQ(expand_home("~/a"), QDir::homePath() + "/a");
    EXPECT_EQ(expand_home("a/~"), "a/~");
    // A tilde followed by an unknown name is left as it is, not replaced by the home folder.
    EXPECT_EQ(expand_home("~no_such_user_xyz/a"), "~no_such_user_xyz/a");
}

TEST(Settings, AttachmentsTable) {
    TempLayout t;
    const Config defaults = load_with(t, "");
    EXPECT_TRUE(defaults.read_attachments);
    EXPECT_EQ(defaults.attachment_max_chars, 50000);
    const Config set = load_with(t, "[attachments]\nread = false\nmax_chars = 1200\n");
    EXPECT_FALSE(set.read_attachments);
    EXPECT_EQ(set.attachment_max_chars, 1200);
    // Values of no use keep their defaults, as window values do.
    const Config odd = load_with(t, "[attachments]\nread = \"no\"\nmax_chars = 0\n");
    // The string "no" is not read as false, and 0 is refused as a limit although it is a whole
    // number.
    EXPECT_TRUE(odd.read_attachments);
    EXPECT_EQ(odd.attachment_max_chars, 50000);
    // A bad value inside the table is tolerated, but a number in place of the table itself is an
    // error.
    EXPECT_THROW(load_with(t, "attachments = 3\n"), Error);
}
