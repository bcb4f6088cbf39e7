// Robustness run: every real-world message under <corpus>/eml goes through the
// whole intake in a temp layout. Fails on a failure without a message and on
// any message that cannot be converted; a crash or a sanitizer report fails
// the process by itself. Exits 77 (skipped) when the corpus is absent.
#include "convert/intake.h"
#include "base/error.h"
#include "settings/settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

int main(int argc, char** argv) {
    const QString corpus = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString eml_dir = corpus + QStringLiteral("/eml");
    if (corpus.isEmpty() || !QFileInfo(eml_dir).isDir()) {
        std::printf("corpus not found (%s): skipped\n", qPrintable(eml_dir));
        return 77;
    }
    QTemporaryDir tmp;
    papyra::Config cfg;
    cfg.inbox = tmp.path() + QStringLiteral("/inbox");
    cfg.outbox = tmp.path() + QStringLiteral("/inbox/outbox");
    papyra::apply_config(cfg, tmp.path());

    QStringList files;
    QDirIterator it(eml_dir, {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files.sort();

    int converted = 0, failed = 0, bad = 0;
    for (const QString& f : files) {
        try {
            const papyra::IntakeResult r = papyra::process_eml(f);
            QFile md(r.md_path);
            if (!md.open(QIODevice::ReadOnly) || !md.readAll().startsWith("# ")) {
                std::printf("BAD DOCUMENT %s\n", qPrintable(f));
                ++bad;
                continue;
            }
            ++converted;
        } catch (const std::exception& e) {
            ++failed;
            if (std::string(e.what()).empty()) ++bad;
            std::printf("FAILED %s: %s\n", qPrintable(f), e.what());
        }
    }
    std::printf("%d messages: %d converted, %d failed cleanly, %d bad\n", int(files.size()),
                converted, failed, bad);
    return (bad == 0 && failed == 0) ? 0 : 1;
}
