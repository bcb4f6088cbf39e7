#include "app/help.h"

#include "generated/version.h"

#include <QDir>

namespace papyra {

QByteArray help_text(const QString& settings_dir) {
    const QString settings = QDir::toNativeSeparators(
        QDir(settings_dir).filePath(QStringLiteral("papyra.toml")));
    return QByteArrayLiteral(
               "Usage: papyra [search [--json] <query> | reindex | backfill | import <mailbox> |\n"
               "               convert <file.eml>... | mcp]\n"
               "\n"
               "Without a command, papyra opens the strip: a narrow window that turns .eml\n"
               "files dropped on it, or saved into its inbox folder, into clean Markdown in\n"
               "the outbox, files the messages into the dated archive, archives .md files\n"
               "saved into for_archive, and writes pattern starters. It needs a display.\n"
               "\n"
               "Commands (they need no display):\n"
               "  search <query>   search the archive's full-text index (FTS5 query syntax)\n"
               "  reindex          rebuild the index from the archive folder\n"
               "  backfill         convert what waits in the inbox, then file the outbox\n"
               "                   into the archive\n"
               "  import <mbox file | Maildir | folder of .eml/.msg files>\n"
               "                   convert and file a whole mailbox into the archive's\n"
               "                   months; run again, it goes on where it stopped\n"
               "  search --json <query>\n"
               "                   the same results as JSON, one object per line\n"
               "  convert <file.eml>...\n"
               "                   print each message's Markdown document; saves nothing\n"
               "                   (\"-\" reads a message from standard input)\n"
               "  mcp              a read-only Model Context Protocol server on standard\n"
               "                   input and output, for an AI assistant\n"
               "\n"
               "Options:\n"
               "  -h, --help       print this help\n"
               "  --version        print the version\n"
               "Any other argument beginning with \"-\" opens the window and goes to the\n"
               "window toolkit (for example -platform offscreen).\n"
               "\n"
               "Settings are read from ") +
           settings.toUtf8() +
           QByteArrayLiteral(
               "\n"
               "(the program's folder); without that file the defaults apply.\n");
}

QByteArray version_line() { return QByteArrayLiteral("papyra " PAPYRA_VERSION "\n"); }

}  // namespace papyra
