// The program's entry as a new user meets it: --help and --version, a window
// start without a display, and a window module from another build. The real
// program runs as a child process beside its own settings.
#include "generated/build_id.h"
#include "generated/version.h"
#include "support/layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace papyra;
using namespace papyra::testing;

namespace {

// Installs the program into a temporary folder, runs it as a child process and checks its exit
// status, standard output and standard error. Each test starts from the settings that SetUp writes
// and from an environment stripped of display variables, to which a case adds its own. Runs
// expected to end by themselves go through run(), which collects a Ran; a window that should stay
// open goes through window_runs(), which watches the outbox instead. The last test alters the
// installed window module before starting the program. The text below is compared whole, so any
// rewording of the program's message has to be repeated here.
const QByteArray NO_DISPLAY =
    "Error: no display: set DISPLAY or WAYLAND_DISPLAY, or use the commands search, reindex, "
    "backfill, convert and mcp, which need none\n";

struct Ran {
    int status = -1;  // -1: crashed or killed
    QByteArray out, err;
};

class Entry : public ::testing::Test {
protected:
    TempLayout layout;
    QString app_dir, binary;

    // The outbox lies inside the inbox, so window_runs() clears both by removing one folder.
    void SetUp() override {
        app_dir = layout.path(QStringLiteral("app"));
        binary = install_program(app_dir);
        settings(QStringLiteral("[paths]\ninbox = \"%1\"\noutbox = \"%2\"\n")
                     .arg(layout.path(QStringLiteral("inbox")), layout.path(QStringLiteral("inbox/outbox")))
                     .toUtf8());
    }
    void settings(const QByteArray& toml) {
        QFile::remove(QDir(app_dir).filePath(QStringLiteral("papyra.toml")));
        layout.write(QStringLiteral("app/papyra.toml"), toml);
    }
    // No display of any kind unless a case names one.
    static QProcessEnvironment environment(const QStringList& set = {}) {
        // The rest of the caller's environment is kept; only what could supply a display or choose
        // a platform is taken out, so results don't depend on the desktop the tests run on.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        // Splits at the first '=' only, so a value may itself contain one:
        // "QT_QPA_PLATFORM=xcb;offscreen" gives the name QT_QPA_PLATFORM and the value
        // "xcb;offscreen".
        for (const QString& pair : set) env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        return env;
    }
    // Waits up to 30 seconds, then kills the child, so a program that hangs fails its test instead
    // of blocking the suite. Output written before the kill is still returned.
    Ran run(const QStringList& args, const QStringList& env = {}) {
        QProcess p;
        p.setProcessEnvironment(environment(env));
        p.start(binary, args);
        const bool ended = p.waitForFinished(30000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        Ran r;
        // exitCode() means something only after a normal exit; a crash or a timeout becomes -1,
        // which no expected status equals.
        r.status = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }
    // Whether the window came up: it converts a message saved into its
    // inbox. Names present when it starts are left alone, so a new probe is
    // saved until one is converted or the program ends.
    bool window_runs(const QStringList& args, const QStringList& env) {
        QProcess p;
        p.setProcessEnvironment(environment(env));
        p.start(binary, args);
        const QDir outbox(layout.path(QStringLiteral("inbox/outbox")));
        bool converted = false;
        bool ended = false;
        // At most 150 probes of 20 steps of 10 ms, about 30 seconds in all; each probe has some
        // 200 ms to be converted before the next is saved.
        for (int probe = 0; probe < 150 && !converted && !ended; ++probe) {
            layout.write(QStringLiteral("inbox/probe%1.eml").arg(probe),
                         "From: a@b.c\r\nSubject: Probe\r\n\r\nBody\r\n");
            for (int step = 0; step < 20 && !converted && !ended; ++step) {
                // Serves as the pause between two looks at the outbox and also notices a program
                // that has ended, which stops both loops early.
                ended = p.waitForFinished(10);
                converted = !outbox.entryList({QStringLiteral("*.md")}, QDir::Files).isEmpty();
            }
        }
        p.kill();
        p.waitForFinished();
        // Documents left here would make the next case of the same test look converted at once.
        QDir(layout.path(QStringLiteral("inbox"))).removeRecursively();
        return converted && !ended;
    }
    QString module_path() const {
        return QDir(app_dir).filePath(QFileInfo(QStringLiteral(PAPYRA_WINDOW_MODULE)).fileName());
    }
    // Rewrites bytes of the installed module, as another build would differ.
    void patch_module(const QByteArray& from, const QByteArray& to) {
        // A failed ASSERT leaves only this helper, not the calling test, though the test is still
        // marked as failed. The bytes must be present beforehand, otherwise an unchanged module
        // would be run as if patched. Callers pass replacements of equal length, so nothing else
        // in the library file moves.
        QFile f(module_path());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        ASSERT_TRUE(bytes.contains(from));
        bytes.replace(from, to);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

}  // namespace

TEST_F(Entry, HelpAndVersionNeedNeitherDisplayNorSettings) {
    const QByteArray usage =
        "Usage: papyra [search [options] <query> | thread <document | message file | Message-ID> | reindex | "
        "backfill | import <mbox | Maildir | folder> | "
        "convert <file.eml>... | mcp]\n";
    const QByteArray settings_line = QDir(app_dir).filePath(QStringLiteral("papyra.toml")).toUtf8();
    for (const bool broken_settings : {false, true}) {
        // An unclosed table header is invalid TOML. The file stays broken from here on, which is
        // why the pass with good settings comes first.
        if (broken_settings) settings("[paths\n");
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(option) + (broken_settings ? " with broken settings" : ""));
            const Ran r = run({QString::fromLatin1(option)});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(r.out.startsWith(usage)) << r.out.toStdString();
            for (const char* word :
                 {"search [options] <query>", "--json", "--from X", "--after D", "--sort rank|date",
                  "reindex", "backfill", "import", "convert", "mcp", "window", "--version", "file.msg"})
                EXPECT_TRUE(r.out.contains(word)) << word;
            // Expected in both passes: the path of the settings file is shown even when its
            // content cannot be parsed.
            EXPECT_TRUE(r.out.contains(settings_line)) << r.out.toStdString();
            // The folders the settings give, or why they cannot be named.
            const QByteArray inbox = "  inbox            " + layout.path(QStringLiteral("inbox")).toUtf8() +
                                     "\n";
            const QByteArray archive = "  archive          " +
                                       layout.path(QStringLiteral("inbox/archive")).toUtf8() + "\n";
            EXPECT_EQ(r.out.contains(inbox) && r.out.contains(archive), !broken_settings)
                << r.out.toStdString();
            EXPECT_EQ(r.out.contains("cannot be used"), broken_settings) << r.out.toStdString();
        }
        // An unknown command prints the usage line --help opens with.
        const Ran unknown = run({QStringLiteral("serch"), QStringLiteral("x")});
        EXPECT_EQ(unknown.status, 1);
        if (!broken_settings) {
            EXPECT_EQ(unknown.out, "Unknown command: serch\n" + usage);
        }
        const Ran v = run({QStringLiteral("--version")});
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.out, QByteArray("papyra " PAPYRA_VERSION "\n"));
        EXPECT_EQ(v.err, "");
    }
    // Pins the generated version to a literal, so raising the version means changing this line
    // too.
    EXPECT_EQ(QByteArray(PAPYRA_VERSION), "2.7");
}

TEST_F(Entry, WindowWithoutDisplayEndsWithOneLineNotACoreDump) {
    struct Case {
        const char* what;
        QStringList args, env;
    };
    // The last two cases show that a variable alone doesn't decide: DISPLAY is set but wayland is
    // asked for, and -platform xcb wins over offscreen in the environment.
    const Case cases[] = {
        {"nothing set", {}, {}},
        {"an unknown option", {"--helpx"}, {}},
        {"a toolkit option", {"-style", "fusion"}, {}},
        {"the X11 platform asked for", {}, {"QT_QPA_PLATFORM=xcb"}},
        {"a list of server platforms", {}, {"QT_QPA_PLATFORM=wayland;xcb"}},
        {"the other server", {}, {"QT_QPA_PLATFORM=wayland", "DISPLAY=:0"}},
        {"platform option overrides", {"-platform", "xcb"}, {"QT_QPA_PLATFORM=offscreen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran r = run(c.args, c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, NO_DISPLAY);
        EXPECT_EQ(r.out, "");
    }
    // The commands need none.
    const Ran search = run({QStringLiteral("search")});
    // Status 1 is also what a missing display gives; the usage text on standard output shows that
    // the command itself was reached.
    EXPECT_EQ(search.status, 1);
    EXPECT_TRUE(search.out.startsWith("Usage: papyra search ")) << search.out.toStdString();
}

TEST_F(Entry, PlatformsWithoutServerStartTheWindow) {
    struct Case {
        const char* what;
        QStringList args, env;
    };
    const Case cases[] = {
        {"offscreen from the environment, toolkit option passed on",
         {"-reverse"},
         {"QT_QPA_PLATFORM=offscreen"}},
        {"offscreen as the platform option", {"-platform", "offscreen"}, {}},
        {"a list that ends in one", {}, {"QT_QPA_PLATFORM=xcb;offscreen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // True only if a document appeared while the program was still running, so a start that
        // converts and then exits doesn't count.
        EXPECT_TRUE(window_runs(c.args, c.env));
    }
}

TEST_F(Entry, WindowModuleOfAnotherBuildIsRefused) {
    const QByteArray id(PAPYRA_BUILD_ID);
    struct Case {
        const char* what;
        QByteArray from, to, says;
    };
    QByteArray other = id;
    // Changes the last character to one that surely differs, keeping the length: an id ending in 7
    // then ends in 0, one ending in 0 ends in 1.
    other[other.size() - 1] = other.endsWith('0') ? '1' : '0';
    const Case cases[] = {
        {"another token", id, other, other},
        {"no token at all", "papyra_window_build", "papyra_window_bxild", "no build token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(binary);  // a fresh program with its own module
        QFile::remove(module_path());
        install_program(app_dir);
        patch_module(c.from, c.to);
        // The offscreen platform gets the run past the display check, which would otherwise end it
        // with NO_DISPLAY before the module's token mattered.
        const Ran r = run({}, {"QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.startsWith("Error: the window module ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("another build")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        // The program's own id has to be named in both cases, beside the module's differing token
        // or the remark that it has none.
        EXPECT_TRUE(r.err.contains(id)) << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1);
    }
}
