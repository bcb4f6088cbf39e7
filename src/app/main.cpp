// Entry point: help and version, then the settings, then either one command
// or the strip window.
#include "app/commands.h"
#include "app/display.h"
#include "app/help.h"
#include "base/files.h"
#include "base/platform.h"
#include "convert/inbox_drop.h"
#include "base/inbox_lock.h"
#include "generated/build_id.h"
#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

namespace {

// A write that fails past the buffer (a full disk, a closed pipe) leaves the
// flush nothing to report: the write's own count and the error flag tell.
int print(const QByteArray& text) {
    const size_t n = size_t(text.size());
    const bool written = std::fwrite(text.constData(), 1, n, stdout) == n;
    if (written && std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "Error: cannot write to standard output\n");
    return 1;
}

// The module resolves the core against this program, so one from another
// build (an older install, a copy beside a newer program) would misbehave in
// ways nobody could trace: refuse it by its build token.
bool same_build(void* handle, const QByteArray& module) {
    QString why;
    using Token = const char* (*)();
    const auto token_of = reinterpret_cast<Token>(
        papyra::platform::module_symbol(handle, "papyra_window_build", &why));
    const char* token = token_of ? token_of() : nullptr;
    if (token && std::strcmp(token, PAPYRA_BUILD_ID) == 0) return true;
    std::fprintf(stderr,
                 "Error: the window module %s is from another build of papyra (%s; this program is %s): "
                 "install the program and its module together\n",
                 module.constData(), token ? token : "no build token", PAPYRA_BUILD_ID);
    return false;
}

// Loads the window module from the program's own folder and runs the window;
// arguments the toolkit does not take that name mail files are handed to the
// window to convert.
int start_window(int argc, char** argv) {
    // Without a display the toolkit aborts the process with a core dump.
    if (!papyra::display_available(argc, argv)) {
        std::fprintf(stderr, "%s\n", papyra::NO_DISPLAY_MESSAGE);
        return 1;
    }
    const QByteArray module = papyra::file_name_bytes(
        QDir(papyra::_app_dir()).filePath(QStringLiteral(PAPYRA_WINDOW_MODULE)));
    QString why;
    void* handle = papyra::platform::load_module(module, &why);
    if (!handle) {
        std::fprintf(stderr, "Error: cannot load the window: %s\n", why.toLocal8Bit().constData());
        return 1;
    }
    if (!same_build(handle, module)) return 1;
    using Entry = int (*)(int*, char**);
    const auto entry = reinterpret_cast<Entry>(
        papyra::platform::module_symbol(handle, "papyra_window_main", &why));
    if (!entry) {
        std::fprintf(stderr, "Error: cannot load the window: %s\n", why.toLocal8Bit().constData());
        return 1;
    }
    return entry(&argc, argv);  // the module stays loaded until the process ends
}

// Whether the argument names an existing .eml or .msg file ("Open with
// Papyra" hands over such paths).
bool names_mail_file(const char* arg) {
    const QString path = QString::fromLocal8Bit(arg);
    return papyra::is_mail_file_name(path) && QFileInfo(path).isFile();
}

// papyra FILE...: with no strip on the inbox, one opens and converts the
// files; with one, each file is written into the inbox (under a temporary
// name, renamed in) for that strip to take.
int open_files(int argc, char** argv) {
    std::vector<QByteArray> files;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (names_mail_file(argv[i])) {
            files.emplace_back(argv[i]);
        } else {
            const bool mail_name = papyra::is_mail_file_name(QString::fromLocal8Bit(argv[i]));
            std::fprintf(stderr, "Skipped: %s: %s\n", argv[i],
                         mail_name ? "no such file" : "not an .eml or .msg file");
            status = 1;
        }
    }
    try {
        papyra::ensure_dir(papyra::INBOX);  // the lock lies beside it, where the strip looks
        bool free = false;
        {
            papyra::InboxLock probe(papyra::INBOX);
            free = probe.try_acquire();
        }  // let go at once: the window takes it for itself
        if (free) {
            std::vector<char*> args{argv[0]};
            for (QByteArray& f : files) args.push_back(f.data());
            args.push_back(nullptr);
            const int window_status = start_window(int(args.size() - 1), args.data());
            return window_status != 0 ? window_status : status;
        }
        int handed = 0;
        for (const QByteArray& f : files) {
            try {
                papyra::hand_file_to_inbox(QString::fromLocal8Bit(f));
                ++handed;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Error: %s\n", e.what());
                status = 1;
            }
        }
        std::printf("%d message%s handed to the strip that watches %s\n", handed, handed == 1 ? "" : "s",
                    papyra::readable(papyra::INBOX).toLocal8Bit().constData());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before the settings are in use: help must work while papyra.toml is
    // broken, and says so in place of the folders.
    if (argc >= 2) {
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            QString error;
            try {
                papyra::apply_config(papyra::_load_config(), papyra::_app_dir());
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
            return print(papyra::help_text(papyra::_app_dir(), error));
        }
        if (std::strcmp(argv[1], "--version") == 0) return print(papyra::version_line());
    }
    try {
        const papyra::Config cfg = papyra::_load_config();
        for (const QString& warning : cfg.warnings)
            std::fprintf(stderr, "Warning: %s\n", warning.toLocal8Bit().constData());
        papyra::apply_config(cfg, papyra::_app_dir());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    // No argument, or a toolkit option such as "-platform": the window. Only
    // this path creates a GUI application; the commands run without a display.
    if (argc < 2 || argv[1][0] == '-') return start_window(argc, argv);
    if (names_mail_file(argv[1])) return open_files(argc, argv);

    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    try {
        return papyra::run_command(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
}
