// Reading a conversation once: a generated thread in which every message
// quotes all the earlier ones (top-posted, in Gmail's and Outlook's ways, some
// messages with a signature), each taken into a fresh archive as the strip
// takes it (converted, filed, indexed and threaded), then read as `papyra
// thread` and read_thread read it: the thread found by its root's
// Message-ID, its documents read from the archive and rendered once. Prints,
// for 10 messages and for more, the characters of that text against the
// characters the generator wrote as the messages' own texts plus their header
// lines (the target: at most 1.2 times), beside what reading every document
// costs (about n(n+1)/2 bodies), and the time the reading took. Prints
// figures; never fails.
//
//   bench_thread [messages...]   thread lengths (default 10 50)
#include "archive/intake_index.h"
#include "archive/thread_read.h"
#include "base/files.h"
#include "settings/settings.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const kNames[] = {"Tom Lee", "Ann Lee", "Dora Wu", "Carl Berg"};
const char* const kTopics[] = {"the travel line", "the new office",      "the hiring plan",
                               "the launch date", "the vendor contract", "the second quarter"};

struct Generated {
    std::vector<QByteArray> messages;  // oldest first
    qsizetype own_and_headers = 0;     // characters written as own texts and header lines
};

QString own_text(int k) {
    QString t;
    for (int p = 0; p < 3; ++p) {
        t += QStringLiteral(
                 "Message %1, point %2: about %3, we agreed to review the figures again on day %4, "
                 "and %5 will send the summary before the meeting.")
                 .arg(k + 1)
                 .arg(p + 1)
                 .arg(QLatin1String(kTopics[(k + p) % 6]))
                 .arg(k * 3 + p + 1)
                 .arg(QLatin1String(kNames[(k + p + 1) % 4]));
        t += p < 2 ? QStringLiteral("\n\n") : QString();
    }
    return t;
}

QString quoted(const QString& text) {
    QStringList out;
    for (const QString& l : text.split(u'\n'))
        out << (l.isEmpty() ? QStringLiteral(">") : QStringLiteral("> ") + l);
    return out.join(u'\n');
}

QString date_of(int k) {
    return QStringLiteral("Sat, %1 Dec 2026 %2:%3:00 +0100")
        .arg(1 + k / 8, 2, 10, QLatin1Char('0'))
        .arg(9 + k % 8, 2, 10, QLatin1Char('0'))
        .arg((k * 7) % 60, 2, 10, QLatin1Char('0'));
}

Generated generate(int n) {
    Generated g;
    QString previous_body;
    QStringList refs;
    for (int k = 0; k < n; ++k) {
        const QString name = QLatin1String(kNames[k % 4]);
        const QString address = name.toLower().replace(u' ', u'.') + QStringLiteral("@example.org");
        const QString id = QStringLiteral("<m%1@example.org>").arg(k);
        QStringList header;
        header << QStringLiteral("From: %1 <%2>").arg(name, address) << QStringLiteral("To: team@example.org")
               << QStringLiteral("Subject: %1Budget review").arg(k == 0 ? QString() : QStringLiteral("Re: "))
               << QStringLiteral("Date: ") + date_of(k) << QStringLiteral("Message-ID: ") + id;
        const QString own = own_text(k);
        for (const QString& h : header) g.own_and_headers += h.size();
        g.own_and_headers += own.size();
        QString body = own;
        if (k % 3 == 1) body += QStringLiteral("\n\n-- \n%1\nExample Org").arg(name);
        if (k > 0) {
            const QString prev_name = QLatin1String(kNames[(k - 1) % 4]);
            if (k % 2 == 1) {
                body += QStringLiteral("\n\nOn %1, %2 <%3> wrote:\n")
                            .arg(date_of(k - 1), prev_name,
                                 prev_name.toLower().replace(u' ', u'.') + QStringLiteral("@example.org")) +
                        quoted(previous_body);
            } else {
                body += QStringLiteral(
                            "\n\n________________________________\nFrom: %1\nSent: %2\nTo: team@example.org\n"
                            "Subject: Re: Budget review\n\n")
                            .arg(prev_name, date_of(k - 1)) +
                        previous_body;
            }
        }
        QStringList fields = header;
        if (k > 0) {
            fields << QStringLiteral("In-Reply-To: <m%1@example.org>").arg(k - 1)
                   << QStringLiteral("References: ") + refs.join(u' ');
        }
        refs << id;
        g.messages.push_back((fields.join(QStringLiteral("\r\n")) +
                              QStringLiteral("\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n") + body)
                                 .toUtf8());
        previous_body = body;
    }
    return g;
}

// The thread as the archive gives it, and what reading every document costs.
struct Read {
    QString thread;
    qsizetype all_documents = 0;
    double ms = 0;
};

Read through_archive(const Generated& g) {
    QTemporaryDir tmp;
    papyra::Config cfg;
    cfg.inbox = tmp.path() + "/inbox";
    cfg.outbox = tmp.path() + "/inbox/outbox";
    papyra::apply_config(cfg, tmp.path());
    for (size_t k = 0; k < g.messages.size(); ++k) {
        const QString path = QDir(papyra::INBOX).filePath(QStringLiteral("m%1.eml").arg(k));
        papyra::ensure_dir(papyra::INBOX);
        papyra::write_bytes(path, g.messages[k]);
        papyra::convert_and_index(path);
    }
    Read r;
    const auto t0 = Clock::now();
    const papyra::ThreadFound found = papyra::find_thread(QStringLiteral("<m0@example.org>"));
    r.thread = papyra::thread_text(found).text;
    r.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    for (const QString& doc : found.documents)
        r.all_documents += QString::fromUtf8(papyra::read_bytes(doc)).size();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10, 50};
    std::printf("%-9s %14s %14s %10s %16s %10s\n", "messages", "own+headers", "thread", "ratio",
                "every document", "ms");
    for (const int n : sizes) {
        if (n <= 0) continue;
        const Generated g = generate(n);
        const Read r = through_archive(g);
        std::printf("%-9d %14lld %14lld %10.3f %16lld %10.1f\n", n, static_cast<long long>(g.own_and_headers),
                    static_cast<long long>(r.thread.size()),
                    double(r.thread.size()) / double(g.own_and_headers),
                    static_cast<long long>(r.all_documents), r.ms);
    }
    std::printf("target: a thread of 10 reads in at most 1.2 times its own texts and header lines\n");
    return 0;
}
