// Small attachments built to multiply the work of reading them, each at N,
// 2N and 4N: the time to convert the message and the peak memory of the
// conversion, in a child process per run so that one case's peak is not
// another's. Prints figures; never fails.
//   footnotes  a Word file whose one paragraph refers N times to a 20 KB footnote
//   shared     a ZIP whose N central entries all name one Word file of 32 MB of hidden text
//   packages   N Word files of 8 MB of XML each in one message
//   styles     a Word file and an OpenDocument text of N styles each based on the
//              one before, with a paragraph in every style
//
//   bench_office_bombs [case...] [--limit S] [--program PATH]
//     --limit S       seconds before a child is stopped (default 120)
//     --program PATH  runs "PATH convert FILE" instead (another build, to compare with)
#include "convert/message.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using Clock = std::chrono::steady_clock;

void le(QByteArray& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}

QByteArray deflated(const QByteArray& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

struct Entry {
    QByteArray name, data;
    bool deflate = true;
};

// A ZIP whose central directory names each entry `copies[i]` times (the
// copies all point at the entry's one local header and data).
QByteArray zip(const std::vector<Entry>& entries, const std::vector<int>& copies = {}) {
    QByteArray z, central;
    int listed = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const QByteArray body = e.deflate ? deflated(e.data) : e.data;
        const auto crc = std::uint32_t(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size())));
        const auto offset = std::uint32_t(z.size());
        const int n = i < copies.size() ? copies[i] : 1;
        z += QByteArray("PK\x03\x04", 4);
        le(z, 20, 2), le(z, 0, 2), le(z, e.deflate ? 8 : 0, 2), le(z, 0, 4), le(z, crc, 4);
        le(z, std::uint64_t(body.size()), 4), le(z, std::uint64_t(e.data.size()), 4),
            le(z, std::uint64_t(e.name.size()), 2), le(z, 0, 2);
        z += e.name + body;
        for (int k = 0; k < n; ++k, ++listed) {
            const QByteArray name = k == 0 ? e.name : QByteArray::number(k) + "." + e.name;
            central += QByteArray("PK\x01\x02", 4);
            le(central, 20, 2), le(central, 20, 2), le(central, 0, 2), le(central, e.deflate ? 8 : 0, 2),
                le(central, 0, 4);
            le(central, crc, 4), le(central, std::uint64_t(body.size()), 4),
                le(central, std::uint64_t(e.data.size()), 4);
            le(central, std::uint64_t(name.size()), 2), le(central, 0, 2), le(central, 0, 2),
                le(central, 0, 2), le(central, 0, 2), le(central, 0, 4), le(central, offset, 4);
            central += name;
        }
    }
    const auto at = std::uint32_t(z.size());
    z += central;
    z += QByteArray("PK\x05\x06", 4);
    le(z, 0, 4), le(z, std::uint64_t(listed), 2), le(z, std::uint64_t(listed), 2),
        le(z, std::uint64_t(central.size()), 4), le(z, at, 4), le(z, 0, 2);
    return z;
}

const QByteArray kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

QByteArray word_paragraphs(qsizetype bytes) {
    QByteArray xml = "<w:document " + kW + "><w:body>";
    for (int i = 0; xml.size() < bytes; ++i)
        xml += "<w:p><w:r><w:t>paragraph " + QByteArray::number(i * 7919) +
               " of the document</w:t></w:r></w:p>";
    return xml + "</w:body></w:document>";
}

QByteArray message(const std::vector<std::pair<QByteArray, QByteArray>>& files) {
    QByteArray m =
        "From: a@example.com\r\nTo: b@example.com\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee.\r\n";
    for (const auto& [name, data] : files) {
        m += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
             name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        const QByteArray b = data.toBase64();
        for (qsizetype i = 0; i < b.size(); i += 76) m += b.mid(i, 76) + "\r\n";
    }
    return m + "--b--\r\n";
}

QByteArray footnotes(int n) {
    QByteArray body = "<w:document " + kW + "><w:body><w:p><w:r><w:t>Text</w:t></w:r>";
    for (int i = 0; i < n; ++i)
        body += "<w:r w:rsidR=\"" + QByteArray::number(i * 2654435761u % 100000000u, 16) +
                "\"><w:footnoteReference w:id=\"1\"/></w:r>";
    body += "</w:p></w:body></w:document>";
    const QByteArray note = "<w:footnotes " + kW + "><w:footnote w:id=\"1\"><w:p><w:r><w:t>" +
                            QByteArray(20000, 'n') + "</w:t></w:r></w:p></w:footnote></w:footnotes>";
    return message({{"notes.docx", zip({{"word/document.xml", body}, {"word/footnotes.xml", note}})}});
}

// A Word file of 32 MB of XML that shows nothing (every run hidden): reading
// it costs its whole size and gives no section, so every copy is read again.
QByteArray hidden_word_file() {
    QByteArray xml = "<w:document " + kW + "><w:body>";
    // A number in every twentieth paragraph keeps the ratio under the ZIP reader's bound.
    for (int i = 0; xml.size() < (32 << 20) - 256; ++i)
        xml += "<w:p><w:r><w:rPr><w:vanish/></w:rPr><w:t>" +
               (i % 20 ? QByteArray("x") : QByteArray::number(i * 2654435761u % 1000003u)) +
               "</w:t></w:r></w:p>";
    return zip({{"word/document.xml", xml + "</w:body></w:document>"}});
}

QByteArray shared(int n) {
    return message({{"shared.zip", zip({{"first.docx", hidden_word_file(), false}}, {n})}});
}

QByteArray packages(int n) {
    const QByteArray docx = zip({{"word/document.xml", word_paragraphs(8 << 20)}});
    std::vector<std::pair<QByteArray, QByteArray>> files;
    files.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) files.emplace_back("f" + QByteArray::number(i) + ".docx", docx);
    return message(files);
}

QByteArray styles(int n) {
    QByteArray st = "<w:styles " + kW + ">", body = "<w:document " + kW + "><w:body>";
    QByteArray auto_styles, text;
    for (int i = 0; i < n; ++i) {
        const QByteArray id = "S" + QByteArray::number(i), parent = "S" + QByteArray::number(i - 1);
        st += "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\">" +
              (i ? "<w:basedOn w:val=\"" + parent + "\"/>"
                 : QByteArray("<w:rPr><w:sz w:val=\"24\"/></w:rPr>")) +
              "</w:style>";
        body += "<w:p><w:pPr><w:pStyle w:val=\"" + id + "\"/></w:pPr><w:r><w:t>p" + QByteArray::number(i) +
                "</w:t></w:r></w:p>";
        auto_styles += "<style:style style:name=\"" + id + "\" style:family=\"text\"" +
                       (i ? " style:parent-style-name=\"" + parent + "\"" : QByteArray()) + "/>";
        text += "<text:p><text:span text:style-name=\"" + id + "\">p" + QByteArray::number(i) +
                "</text:span></text:p>";
    }
    const QByteArray docx = zip(
        {{"word/document.xml", body + "</w:body></w:document>"}, {"word/styles.xml", st + "</w:styles>"}});
    const QByteArray ns = "xmlns:office=\"o\" xmlns:style=\"s\" xmlns:text=\"t\"";
    const QByteArray content = "<office:document-content " + ns + "><office:automatic-styles>" + auto_styles +
                               "</office:automatic-styles><office:body><office:text>" + text +
                               "</office:text></office:body></office:document-content>";
    const QByteArray odt = zip(
        {{"mimetype", "application/vnd.oasis.opendocument.text", false}, {"content.xml", content}});
    return message({{"styles.docx", docx}, {"styles.odt", odt}});
}

// Converts in a child (this program, or `program convert FILE`): seconds
// (negative when stopped at the limit) and the child's peak resident size in MB.
void run(const QByteArray& program, const QByteArray& bytes, int limit, double* secs, double* peak_mb) {
    char path[] = "/tmp/bench_office_bombs_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return;
    for (qsizetype off = 0; off < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + off, size_t(bytes.size() - off));
        if (n <= 0) break;
        off += n;
    }
    ::close(fd);
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::alarm(unsigned(limit));
        if (!program.isEmpty()) {
            ::execl(program.constData(), program.constData(), "convert", path, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        try {
            papyra::parse_eml_bytes(bytes, QStringLiteral("bench"));
        } catch (const std::exception&) {}
        ::_exit(0);
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    ::unlink(path);
    *secs = WIFSIGNALED(status) ? -s : s;
    *peak_mb = double(ru.ru_maxrss) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    int limit = 120;
    QByteArray program;
    QStringList wanted;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) limit = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) program = argv[++i];
        else wanted << QString::fromLocal8Bit(argv[i]);
    }
    struct Case {
        const char* name;
        int n;
        std::function<QByteArray(int)> make;
    };
    const std::vector<Case> cases = {{"footnotes", 25000, footnotes},
                                     {"shared", 5, shared},
                                     {"packages", 5, packages},
                                     {"styles", 5000, styles}};
    std::printf("%-10s %8s %10s %9s %10s\n", "case", "N", "msg KB", "seconds", "peak MB");
    for (const Case& c : cases) {
        if (!wanted.isEmpty() && !wanted.contains(QString::fromLatin1(c.name))) continue;
        for (int k = 1; k <= 4; k *= 2) {
            const QByteArray bytes = c.make(c.n * k);
            double secs = 0, peak = 0;
            run(program, bytes, limit, &secs, &peak);
            if (secs < 0)
                std::printf("%-10s %8d %10.0f %9s %10s\n", c.name, c.n * k, bytes.size() / 1024.0, "cut",
                            "-");
            else
                std::printf("%-10s %8d %10.0f %9.2f %10.1f\n", c.name, c.n * k, bytes.size() / 1024.0, secs,
                            peak);
            std::fflush(stdout);  // NOLINT(cert-err33-c): only so each row shows as it is measured
            if (secs < 0) break;
        }
    }
    return 0;
}
