#include "app/help.h"

#include "generated/version.h"

#include <QDir>

namespace papyra {

QByteArray help_text(const QString& settings_dir) {
    const QString settings = QDir::toNativeSeparators(
        QDir(settings_dir).filePath(QStringLiteral("papyra.toml")));
    return QByteArrayLiteral(
               "Usage: papyra [search [--json] <query> | reindex | backfill | convert <file.eml>... | mcp]\n"
               "\n"
               "Without a command, papyra opens the strip: a narrow window that turns .eml\n"
               "files dropped on it, or saved into its inbox folder, into clean Markdown in\n"
               "the outbox, files the messages into the dated archive, archives .md files\n"
               "saved into for_archive, and writes pattern starters. It needs a display.\n"
               "\n"
               "Commands (they need no display):\n"
               "  search [options] <query>\n"
               "                   search every converted message and starter (FTS5 query\n"
               "                   syntax; a query that is not, such as q3-budget, is\n"
               "                   searched as its words)\n"
               "    --from X, --to X       an address, its local part or domain, or a name\n"
               "    --after D, --before D  the message's own date, D as YYYY-MM-DD\n"
               "    --has-attachment, --attachment NAME, --kind email|pattern\n"
               "    --sort rank|date, --limit N, --offset N, --json; -- ends the options\n"
               "  reindex          rebuild the index from the archive and the outbox\n"
               "  backfill         file the outbox and the inbox into the archive\n"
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
