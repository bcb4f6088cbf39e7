/*
 * Builds the usage, help and version texts as UTF-8 bytes and leaves the printing to the caller.
 * The usage line and the command section both walk the one table, so their wording and order stay
 * in step. help_text joins the pieces: usage line, fixed prose, command section, options, folders
 * and the path of papyra.toml. The folder section reads the global folder settings, so a call
 * without an error text needs the settings applied first.
 */
#include "app/help.h"

#include "generated/version.h"
#include "settings/settings.h"

#include <QDir>
#include <QStringList>

namespace papyra {
namespace {

// The commands, in the order the usage line and the help list them: what
// follows "papyra" on the command line, and what the command does (one line
// of the help each; the first column is 16 wide, a longer usage takes a line
// of its own).
struct Command {
    const char* usage;
    // Entries a row leaves out are null, and command_lines stops at the first null. A row with
    // more than eight lines does not compile.
    const char* lines[8];
};
const Command COMMANDS[] = {
    {"search [options] <query>",
     {"search every converted message and starter (FTS5 query",
      "syntax; a query that is not, such as q3-budget, is", "searched as its words)",
      "  --from X, --to X       an address, its local part or domain, or a name",
      "  --after D, --before D  the message's own date, D as YYYY-MM-DD",
      "  --has-attachment, --attachment NAME, --kind email|pattern",
      "  --sort rank|date, --limit N, --offset N, --json; -- ends the options"}},
    {"thread <document | message file | Message-ID>",
     {"print the whole conversation once, oldest message first:",
      "each message's header lines, its own new text and its",
      "attachments; what it quotes of a message shown above is one line"}},
    {"reindex", {"rebuild the index from the archive and the outbox"}},
    {"backfill", {"convert what waits in the inbox, then file the outbox", "into the archive"}},
    {"import <mbox | Maildir | folder>",
     {"convert and file a whole mailbox into the archive's",
      "months; run again, it goes on where it stopped"}},
    {"convert <file.eml>...",
     {"print each message's Markdown document; saves nothing",
      "(\"-\" reads a message from standard input)"}},
    {"mcp",
     {"a read-only Model Context Protocol server on standard", "input and output, for an AI assistant"}},
};

constexpr int COLUMN = 16;

QString command_lines() {
    QString out;
    for (const Command& c : COMMANDS) {
        const QString usage = QString::fromUtf8(c.usage);
        // Two blanks, the 16-wide column and one blank make 19, so continuation lines start
        // exactly under the first description line.
        const QString indent(COLUMN + 3, u' ');
        bool first = true;
        // A usage of exactly 16 characters still shares its line. "search [options] <query>" has
        // 24, so it stands alone and its description starts on the next line, at the indent.
        if (usage.size() > COLUMN) {
            out += QStringLiteral("  ") + usage + u'\n';
            first = false;
        }
        for (const char* line : c.lines) {
            if (!line) break;
            out += first ? QStringLiteral("  ") + usage.leftJustified(COLUMN) + u' ' : indent;
            out += QString::fromUtf8(line) + u'\n';
            first = false;
        }
    }
    return out;
}

QString folder_lines(const QString& settings_error) {
    if (!settings_error.isEmpty())
        return QStringLiteral(
                   "Folders: none can be named while papyra.toml cannot be used:\n"
                   "  %1\n")
            .arg(settings_error);
    // Both values go into a single arg call, so a folder path that itself contains "%1" or "%2" is
    // printed as it is.
    const auto row = [](const char* what, const QString& path) {
        return QStringLiteral("  %1 %2\n")
            .arg(QString::fromLatin1(what).leftJustified(COLUMN), QDir::toNativeSeparators(path));
    };
    return QStringLiteral("Folders:\n") + row("inbox", INBOX) + row("outbox", OUTBOX) +
           row("archive", ARCHIVE) + row("for_archive", FOR_ARCHIVE) + row("state file", STATE_FILE);
}

}  // namespace

QByteArray usage_line() {
    QStringList commands;
    for (const Command& c : COMMANDS) commands << QString::fromUtf8(c.usage);
    return QStringLiteral("Usage: papyra [%1]\n").arg(commands.join(QStringLiteral(" | "))).toUtf8();
}

QByteArray help_text(const QString& settings_dir, const QString& settings_error) {
    // The path is only put together, not looked up, so the help names it even when no such file
    // exists.
    const QString settings = QDir::toNativeSeparators(
        QDir(settings_dir).filePath(QStringLiteral("papyra.toml")));
    QString out = QString::fromUtf8(usage_line());
    // The seven blanks match the width of "Usage: ", which makes this a second usage line. That
    // relies on usage_line ending in a line feed.
    out += QStringLiteral(
        "       papyra <file.eml or file.msg>...\n"
        "\n"
        "Without a command, papyra opens the strip: a narrow window that turns .eml\n"
        "and .msg files dropped on it, or saved into its inbox folder, into clean\n"
        "Markdown in the outbox, files the messages into the dated archive, archives\n"
        ".md files saved into for_archive, and writes pattern starters. It needs a\n"
        "display. Given .eml or .msg files, papyra hands them to the strip: it opens\n"
        "one that converts them, or leaves them in the inbox for the one that is open.\n"
        "\n"
        "Commands (they need no display):\n");
    out += command_lines();
    out += QStringLiteral(
        "\n"
        "Options:\n"
        "  -h, --help       print this help\n"
        "  --version        print the version\n"
        "Any other argument beginning with \"-\" opens the window and goes to the\n"
        "window toolkit (for example -platform offscreen).\n"
        "\n");
    out += folder_lines(settings_error);
    // The arg call binds to this literal alone, before the append, so percent signs in the folder
    // paths already in the text are left untouched.
    out += QStringLiteral(
               "\n"
               "Settings are read from %1\n"
               "(the program's folder); without that file the defaults apply.\n")
               .arg(settings);
    return out.toUtf8();
}

// PAPYRA_VERSION has to be a string literal, since the compiler joins it to its neighbours.
QByteArray version_line() { return QByteArrayLiteral("papyra " PAPYRA_VERSION "\n"); }

}  // namespace papyra
