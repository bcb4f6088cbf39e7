// Robustness run: every real-world message under <corpus>/eml goes through the
// whole intake in a temp layout. Fails on a failure without a message, on any
// message that cannot be converted, and on MIME scaffolding in a document's
// body: a delimiter line of one of the message's own boundaries, or a line of
// one of its parts' header blocks, that no text part of the message holds as
// its own text (a bounce quoting raw mail is real text). A crash or a
// sanitizer report fails the process by itself. Also counts the documents with
// base64 runs of 60+ characters and those with enclosed messages or reports.
// Exits 77 (skipped) when the corpus is absent.
#include "convert/intake.h"
#include "convert/message.h"
#include "base/files.h"
#include "base/error.h"
#include "settings/settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <QRegularExpression>
#include <QSet>

#include <cstdio>
#include <map>
#include <vector>

namespace {

// The message's own MIME structure, read line by line without GMime: the
// boundaries its header blocks declare, the lines of its parts' header
// blocks, and the lines of its text parts (an enclosed message's included:
// its structure is scaffolding as much as the message's own).
struct Structure {
    QStringList boundaries;
    QSet<QString> header_lines;
    QSet<QString> text_lines;
};

QString boundary_in(const QString& content_type) {
    static const QRegularExpression boundary(QStringLiteral("boundary\\s*=\\s*(?:\"([^\"]+)\"|([^\\s;\"]+))"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = boundary.match(content_type);
    return m.hasMatch() ? (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1)) : QString();
}

bool is_field_line(const QString& l) {
    static const QRegularExpression field(QStringLiteral("^[!-9;-~]+[ \\t]*:"));
    return field.match(l).hasMatch();
}

QByteArray quoted_printable_decoded(const QByteArray& in) {
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 1 < in.size() && in[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (in[i] == '=' && i + 2 < in.size()) {
            bool ok = false;
            const int v = in.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(v);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

Structure structure_of(const QByteArray& raw) {
    QString text = QString::fromUtf8(raw);
    text.remove(u'\r');
    const QStringList lines = text.split(u'\n');
    Structure s;
    std::vector<QString> open;  // boundaries of the multiparts we are inside
    qsizetype i = 0;
    QByteArray leaf;  // the current leaf part's content
    QString leaf_encoding;
    bool in_leaf = false;
    auto flush = [&] {
        if (in_leaf) {
            const QByteArray bytes = leaf_encoding == QLatin1String("base64") ? QByteArray::fromBase64(leaf)
                                     : leaf_encoding == QLatin1String("quoted-printable")
                                         ? quoted_printable_decoded(leaf)
                                         : leaf;
            for (const QString& l : QString::fromUtf8(bytes).remove(u'\r').split(u'\n'))
                s.text_lines.insert(l.trimmed());
            for (const QString& l : QString::fromLatin1(bytes).remove(u'\r').split(u'\n'))
                s.text_lines.insert(l.trimmed());
        }
        leaf.clear();
        in_leaf = false;
    };
    // Reads one header block from line i; a leaf's content follows it. An
    // enclosed message's header block follows its part's; of that one only
    // the MIME fields are scaffolding (its From or Subject may be quoted).
    auto header_block = [&](bool own_part) {
        for (bool enclosed = false;; enclosed = true) {
            QString type, encoding;
            for (; i < lines.size(); ++i) {
                const QString& l = lines[i];
                if (l.trimmed().isEmpty()) {
                    ++i;
                    break;
                }
                if (!is_field_line(l) && !l.startsWith(u' ') && !l.startsWith(u'\t')) break;
                if (own_part || (enclosed && l.startsWith(QLatin1String("content-"), Qt::CaseInsensitive)))
                    s.header_lines.insert(l.trimmed());
                if (type.isNull() && l.startsWith(QLatin1String("content-type"), Qt::CaseInsensitive)) {
                    type = l.mid(l.indexOf(u':') + 1);
                    for (qsizetype k = i + 1;
                         k < lines.size() && (lines[k].startsWith(u' ') || lines[k].startsWith(u'\t')); ++k)
                        type += u' ' + lines[k].trimmed();
                }
                if (l.startsWith(QLatin1String("content-transfer-encoding"), Qt::CaseInsensitive))
                    encoding = l.mid(l.indexOf(u':') + 1).trimmed().toLower();
            }
            if (type.trimmed().startsWith(QLatin1String("multipart/"), Qt::CaseInsensitive)) {
                const QString b = boundary_in(type);
                if (!b.isEmpty()) {
                    s.boundaries << b;
                    open.push_back(b);
                    return;
                }
            }
            static const QRegularExpression enclosure(QStringLiteral("^\\s*message/(rfc822|global)\\b"),
                                                      QRegularExpression::CaseInsensitiveOption);
            if (enclosure.match(type).hasMatch() && encoding != QLatin1String("base64") &&
                encoding != QLatin1String("quoted-printable"))
                continue;
            in_leaf = true;
            leaf_encoding = encoding;
            return;
        }
    };
    header_block(false);
    for (; i < lines.size(); ++i) {
        const QString& l = lines[i];
        size_t k = open.size();
        while (k > 0 && !l.startsWith(QStringLiteral("--") + open[k - 1])) --k;
        if (k == 0) {
            if (in_leaf) leaf += l.toUtf8() + '\n';
            continue;
        }
        flush();
        const bool close = l.mid(2 + open[k - 1].size()).startsWith(QLatin1String("--"));
        open.resize(close ? k - 1 : k);
        if (close) continue;
        ++i;
        header_block(true);
        --i;
    }
    flush();
    return s;
}

// What of the message's scaffolding the body holds; empty when none.
QString scaffolding_in(const QString& body, const Structure& s) {
    for (const QString& line : body.split(u'\n')) {
        const QString t = line.trimmed();
        if (t.isEmpty() || s.text_lines.contains(t)) continue;
        for (const QString& b : s.boundaries)
            if (t.startsWith(QStringLiteral("--") + b))
                return QStringLiteral("delimiter line: ") + t.left(80);
        if (s.header_lines.contains(t)) return QStringLiteral("part header line: ") + t.left(80);
    }
    return {};
}

bool has_base64_run(const QString& body) {
    static const QRegularExpression run(QStringLiteral("[A-Za-z0-9+/]{60,}"));
    return run.match(body).hasMatch();
}

}  // namespace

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

    int converted = 0, failed = 0, bad = 0, scaffolded = 0, base64_runs = 0, enclosing = 0;
    static const QRegularExpression section(
        QStringLiteral("^#{2,6} (Message: .*|Delivery report|Disposition notification)$"),
        QRegularExpression::MultilineOption);
    for (const QString& f : files) {
        try {
            const QString body = papyra::parse_eml(f).markdown.section(QStringLiteral("\n\n---\n\n"), 1);
            const QString scaffolding = scaffolding_in(body, structure_of(papyra::read_bytes(f)));
            if (!scaffolding.isEmpty()) {
                std::printf("SCAFFOLDING %s: %s\n", qPrintable(f), qPrintable(scaffolding));
                ++scaffolded;
            }
            if (section.match(body).hasMatch()) ++enclosing;
            if (has_base64_run(body)) {
                std::printf("BASE64 RUN %s\n", qPrintable(f));
                ++base64_runs;
            }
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
    std::printf("%d messages: %d converted, %d failed cleanly, %d bad\n", int(files.size()), converted,
                failed, bad);
    std::printf(
        "%d documents with MIME scaffolding in the body (fails the run); "
        "%d with base64 runs of 60+ characters\n",
        scaffolded, base64_runs);
    std::printf("%d documents with enclosed messages or reports\n", enclosing);
    return (bad == 0 && failed == 0 && scaffolded == 0) ? 0 : 1;
}
