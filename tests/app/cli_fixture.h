#pragma once
// The papyra program itself, run as a separate process in a temp folder: its
// settings file lies next to a copy of the binary, there is no display and
// the locale is plain C, so the output must be UTF-8 on its own account.
#include "settings/settings.h"
#include "support/layout.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <memory>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace papyra::testing {

struct Outcome {
    int status = -1;
    QByteArray out, err;
};

inline QString toml_string(const QString& s) {
    QString e = s;
    e.replace("\\", "\\\\").replace("\"", "\\\"");
    return "\"" + e + "\"";
}

class Cli : public ::testing::Test {
protected:
    TempLayout layout;  // the program's settings point at the same folders
    QString binary;

    void SetUp() override {
        binary = install_program(layout.root());
        write_settings("[paths]\ninbox = " + toml_string(INBOX) + "\noutbox = " + toml_string(OUTBOX) + "\n");
    }
    void write_settings(const QString& text) {
        QFile::remove(layout.path("papyra.toml"));
        layout.write("papyra.toml", text.toUtf8());
    }
    static QProcessEnvironment environment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        env.insert("LC_ALL", "C");
        env.insert("LANG", "C");
        return env;
    }
    QProcess* start(const QStringList& args) {
        auto* p = new QProcess;
        p->setProcessEnvironment(environment());
        p->setWorkingDirectory(layout.root());
        p->start(binary, args);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }
    // Runs to the end; input, when given, is standard input, then closed.
    Outcome run(const QStringList& args, const QByteArray* input = nullptr) {
        std::unique_ptr<QProcess> p(start(args));
        if (input) {
            p->write(*input);
            p->closeWriteChannel();
        }
        EXPECT_TRUE(p->waitForFinished(60000));
        Outcome r;
        r.status = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        r.out = p->readAllStandardOutput();
        r.err = p->readAllStandardError();
        return r;
    }
    // The program with a pseudo-terminal as its standard streams (raw, so
    // the terminal adds no CR of its own); gives what the terminal received.
    Outcome run_on_terminal(const QStringList& args) {
        std::vector<std::string> strings{binary.toStdString()};
        for (const QString& a : args) strings.push_back(a.toStdString());
        std::vector<char*> argv;
        argv.reserve(strings.size() + 1);
        for (std::string& a : strings) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_strings;
        for (const QString& e : environment().toStringList()) env_strings.push_back(e.toStdString());
        std::vector<char*> envp;
        envp.reserve(env_strings.size() + 1);
        for (std::string& e : env_strings) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string dir = layout.root().toStdString();

        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            termios t{};
            tcgetattr(STDIN_FILENO, &t);
            cfmakeraw(&t);
            tcsetattr(STDIN_FILENO, TCSANOW, &t);
            if (chdir(dir.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        Outcome r;
        if (pid < 0) {
            ADD_FAILURE() << "forkpty failed";
            return r;
        }
        char buf[4096];
        for (;;) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;  // EIO once the program has closed the terminal
            r.out.append(buf, n);
        }
        close(master);
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    QString archived(const QString& relative, const QByteArray& bytes) {
        return layout.write("inbox/archive/" + relative, bytes);
    }
};

}  // namespace papyra::testing
