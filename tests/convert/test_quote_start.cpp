#include "convert/quote_start.h"

#include <QString>

#include <gtest/gtest.h>

#include <optional>

using namespace papyra;

namespace {

using Kind = QuoteStart::Kind;

const char* name(const std::optional<QuoteStart>& s) {
    if (!s) return "none";
    switch (s->kind) {
    case Kind::Attribution: return "attribution";
    case Kind::HeaderBlock: return "header block";
    case Kind::Marker: return "marker";
    case Kind::QuotedBlock: return "quoted block";
    }
    return "?";
}

struct Case {
    const char* text;       // lines joined by "\n"; the start is looked for at `line`
    const char* want;       // as name() gives it
    int header_lines = -1;  // -1: not checked
    size_t line = 0;
};

void check(const Case& c) {
    const QString text = QString::fromUtf8(c.text);
    const std::vector<QStringView> lines = split_lines(text);
    const std::optional<QuoteStart> got = quoted_message_start(lines, c.line);
    EXPECT_STREQ(name(got), c.want) << c.text;
    if (got && c.header_lines >= 0) {
        EXPECT_EQ(got->header_lines, c.header_lines) << c.text;
    }
}

TEST(QuoteStart, Attributions) {
    const Case cases[] = {
        // One row per entry of the table, each with a digit and an address or a time.
        {"On 12 Dec 2026, at 18:02, Tom <tom@example.org> wrote:", "attribution", 1},
        {"On Tue, Dec 12, 2026 at 6:02 PM Tom Lee wrote:", "attribution"},
        {"Am 12.12.2026 um 18:02 schrieb Tom Lee:", "attribution"},
        {"Tom Lee <tom@example.org> schrieb am 12.12.2026:", "attribution"},
        {"Le 12 déc. 2026 à 18:02, Tom Lee <tom@example.org> a écrit :", "attribution"},
        {"Le mar. 12 déc. 2026 à 18:02, Tom Lee a\u00a0écrit\u00a0:", "attribution"},
        {"El mar, 12 dic 2026 a las 18:02, Tom Lee (<tom@example.org>) escribió:", "attribution"},
        {"Il giorno mar 12 dic 2026 alle ore 18:02 Tom Lee <tom@example.org> ha scritto:", "attribution"},
        {"Op 12 dec. 2026 om 18:02 schreef Tom Lee <tom@example.org>:", "attribution"},
        {"Em ter., 12 de dez. de 2026 às 18:02, Tom Lee <tom@example.org> escreveu:", "attribution"},
        {"Den 12 dec. 2026 kl. 18:02 skrev Tom Lee:", "attribution"},
        {"ti 12. jouluk. 2026 klo 18.02 Tom Lee <tom@example.org> kirjoitti:", "attribution"},
        {"W dniu 12.12.2026 o 18:02, Tom Lee <tom@example.org> napisał(a):", "attribution"},
        {"12 дек. 2026 г., в 18:02, Tom Lee <tom@example.org> написал(а):", "attribution"},
        {"Tom Lee <tom@example.org> 于2026年12月12日周六 18:02写道：", "attribution"},
        {"Tom Lee <tom@example.org> 於 2026年12月12日 週六 下午6:02寫道：", "attribution"},
        {"2026/12/12 18:02、Tom Lee <tom@example.org>のメッセージ:", "attribution"},
        {"2026년 12월 12일 (토) 오후 6:02, Tom Lee <tom@example.org>님이 작성:", "attribution"},
        {"Tom Lee <tom@example.org>, 12 Ara 2026 Cmt, 18:02 tarihinde şunu yazdı:", "attribution"},
        // Apple Mail's forms of some of them.
        {"Op 2 feb. 2026 om 05:28 heeft Tom Lee <tom@example.org> het volgende geschreven:", "attribution"},
        {"Tom Lee <tom@example.org> hat am 12.12.2026 18:02 geschrieben:", "attribution"},
        {"2026/12/12 18:02、Tom Lee <tom@example.org>のメール:", "attribution"},
        {"2026. 12. 12. 오후 6:02, Tom Lee <tom@example.org> 작성:", "attribution"},
        // Gmail's bare form: the address closes the line.
        {"2026年12月12日(土) 18:02 Tom Lee <tom@example.org>:", "attribution"},
        // Bold, quoted, and with the HTML converter's emphasis.
        {"**On 12 Dec 2026, Tom Lee <tom@example.org> wrote:**", "attribution"},
        {"> On 12 Dec 2026, Tom Lee <tom@example.org> wrote:", "attribution"},
        {"--- On Wed, 4/4/12, tom@example.org *<tom@example.org>* wrote:", "attribution"},
        // Wrapped over two lines, where the second alone would not do.
        {"On Tue, Dec 12, 2026 at 6:02 PM Tom Lee <\ntom@example.org> wrote:", "attribution", 2},
        {"> On 12 Dec 2026, at 18:02, Tom Lee <tom@example.org>\n> wrote:", "attribution", 2},
        // ... and where it would, the start is the second line.
        {"Thanks.\nOn 12 Dec 2026, at 18:02, Tom <tom@example.org> wrote:", "none"},
        {"Thanks.\nOn 12 Dec 2026, at 18:02, Tom <tom@example.org> wrote:", "attribution", 1, 1},
        // A line that merely ends so is none.
        {"Here is what Tom wrote:", "none"},
        {"In 2026 Tom wrote:", "none"},
        {"On Tuesday, Tom <tom@example.org> wrote:", "none"},
        {"Tom wrote: see you at 18:02", "none"},
        {"The report lists 3 items we wrote down at 10:30, and here are the notes I wrote:",
         "attribution"},  // a sentence can pass; it keeps text, it never drops any
        {"Version 12.12.2026 schrieb nichts:", "none"},
    };
    for (const Case& c : cases) check(c);
    const QString long_line = QStringLiteral("On 12 Dec 2026, at 18:02, ") + QString(280, u'x') +
                              QStringLiteral(" <tom@example.org> wrote:");
    const std::vector<QStringView> lines{long_line};
    EXPECT_FALSE(quoted_message_start(lines, 0)) << "longer than 300 characters";
}

TEST(QuoteStart, HeaderBlocks) {
    const Case cases[] = {
        // One row per language of the table, with an address and without.
        {"From: Tom Lee\nSent: Saturday, December 12, 2026 6:02 PM\nTo: Ann\nSubject: Budget", "header block",
         4},
        {"Von: Tom Lee <tom@example.org>\nGesendet: Samstag, 12. Dezember 2026 18:02\nAn: Ann\nBetreff: Budget",
         "header block", 4},
        {"De : Tom Lee\nEnvoyé : samedi 12 décembre 2026 18:02\nÀ : Ann\nObjet : Budget", "header block"},
        {"Da: Tom Lee\nInviato: sabato 12 dicembre 2026 18:02\nA: Ann\nOggetto: Budget", "header block"},
        {"Van: Tom Lee\nVerzonden: zaterdag 12 december 2026 18:02\nAan: Ann\nOnderwerp: Budget",
         "header block"},
        {"Från: Tom Lee\nSkickat: den 12 december 2026 18:02\nTill: Ann\nÄmne: Budget", "header block"},
        {"Od: Tom Lee\nWysłano: sobota, 12 grudnia 2026 18:02\nDo: Ann\nTemat: Budget", "header block"},
        {"От: Tom Lee\nОтправлено: 12 декабря 2026 г. 18:02\nКому: Ann\nТема: Budget", "header block"},
        {"寄件者: Tom Lee\n寄件日期: 2026年12月12日 下午 06:02\n收件者: Ann\n主旨: Budget", "header block"},
        {"发件人: Tom Lee <tom@example.org>\n发送时间: 2026年12月12日 18:02\n收件人: Ann\n主题: Budget",
         "header block"},
        {"发件人：Tom Lee\n发送时间：2026年12月12日 18:02\n收件人：Ann\n主题：Budget", "header block"},
        {"差出人: Tom Lee\n送信日時: 2026年12月12日 18:02\n宛先: Ann\n件名: Budget", "header block"},
        {"보낸 사람: Tom Lee\n보낸 날짜: 2026년 12월 12일 토요일 오후 6:02\n받는 사람: Ann\n제목: Budget",
         "header block"},
        {"Gönderen: Tom Lee\nGönderildi: 12 Aralık 2026 Cumartesi 18:02\nKime: Ann\nKonu: Budget",
         "header block"},
        // Bold as the HTML converter writes Outlook's own, blank lines between.
        {"**From:** Tom Lee\n**Sent:** Saturday, December 12, 2026 6:02 PM\n**To:** Ann\n**Subject:** Budget",
         "header block", 4},
        {"**From:** Tom Lee\n\n**Sent:** Saturday\n\n**Subject:** Budget", "header block", 5},
        {"**Von:**Tom Lee\n**Gesendet:**Samstag\n**Betreff:**Budget", "header block"},
        // Date instead of Sent, Subject before To (other programs' order).
        {"From: Tom Lee\nDate: Sat, 12 Dec 2026 18:02\nSubject: Budget\nTo: Ann", "header block", 4},
        // Inside a quote.
        {"> Von: Tom Lee\n> Gesendet: Samstag\n> An: Ann", "header block", 3},
        // A long To list wraps; the block runs to its last field line, not into the body.
        {"From: Tom Lee\nSent: Saturday\nTo: Ann; Bob;\n  Carl; Dora\nSubject: Budget\n\nThe numbers.",
         "header block", 5},
        {"From: Tom Lee\nSent: Saturday\nTo: Ann\nThe numbers follow.", "header block", 3},
        // The old rule: a From line with an address.
        {"From: tom@example.org\nhello", "header block", 1},
        // Labels of two languages, or a From line alone, are no header.
        {"Von: Tom Lee\nSent: Saturday\nTo: Ann", "none"},
        {"From: Tom Lee\nTo: Ann\nSubject: Budget", "none"},
        {"From: Tom Lee\nSent: Saturday", "none"},
        {"From:\nSent: Saturday\nTo: Ann", "none"},
        {"From: Tom Lee\n\n\nplain words\nmore\nand more\nstill\nSent: x\nTo: y", "none"},
        {"from the desk of Tom: Sent: Saturday", "none"},
    };
    for (const Case& c : cases) check(c);
}

TEST(QuoteStart, MarkersAndQuotedBlocks) {
    const Case cases[] = {
        {"-----Original Message-----", "marker", 1},
        {"-----Ursprüngliche Nachricht-----", "marker"},
        {"-----Message d'origine-----", "marker"},
        {"-----Mensaje original-----", "marker"},
        {"-----Исходное сообщение-----", "marker"},
        {"-----原始邮件-----", "marker"},
        {"-------- Original Message --------", "marker"},
        {"\\-----Original Message-----", "marker"},
        {"---------- Forwarded message ---------", "marker"},
        {"---------- Weitergeleitete Nachricht ---------", "marker"},
        {"---------- Message transféré ---------", "marker"},
        {"---------- 転送されたメッセージ ---------", "marker"},
        {"----- Forwarded by Tom Lee/ACME on 12.12.2026 18:02 -----", "marker"},
        {"Begin forwarded message:", "marker", 1},
        {"Début du message réexpédié :", "marker"},
        {"Anfang der weitergeleiteten Nachricht:", "marker"},
        // A forward's fields belong to its marker, in whatever language they come.
        {"---------- Weitergeleitete Nachricht ---------\nVon: Tom Lee\nDate: Sat, 12 Dec 2026\n"
         "Subject: Budget\nTo: Ann\n\nThe numbers.",
         "marker", 5},
        {"Begin forwarded message:\n\nFrom: Tom Lee\nSubject: Budget\n\nThe numbers.", "marker", 4},
        {"----- Summary -----", "none"},
        {"-- ", "none"},
        {"Begin the forwarded message:", "none"},
        // A block of quoted lines starts where it is deeper than the line before.
        {"a\n> b", "quoted block", 0, 1},
        {"> a\n> b", "none", -1, 1},
        {"> a\n> > b", "quoted block", 0, 1},
        {"> > a\n> b", "none", -1, 1},
        {">> b", "quoted block"},
    };
    for (const Case& c : cases) check(c);
}

TEST(QuoteStart, QuoteMarkers) {
    struct Marks {
        const char* line;
        int depth;
        const char* text;
    };
    const Marks cases[] = {
        {"plain", 0, "plain"},
        {"> one", 1, "one"},
        {">one", 1, "one"},
        {"> > two", 2, "two"},
        {">> two", 2, "two"},
        {"   > indented", 1, "indented"},
        {">", 1, ""},
        {"> >", 2, ""},
        {">  code", 1, " code"},
        {"a > b", 0, "a > b"},
        {"    > code", 0, "    > code"},
    };
    for (const Marks& m : cases) {
        const QString line = QString::fromUtf8(m.line);
        EXPECT_EQ(quote_depth(line), m.depth) << m.line;
        EXPECT_EQ(unquoted(line).toString(), QString::fromUtf8(m.text)) << m.line;
    }
}

}  // namespace
