/*
 * Builds a ranked vocabulary, its cumulative probabilities and a sender list once in the
 * constructor, then makes any document on demand from its index and stream. Nothing is changed
 * after construction and each call to document has its own Rng, so documents can be requested in
 * any order and requested again, which is how the benchmark finds the names of files already
 * archived. Within document the sequence of draws is part of the result: adding, removing or
 * moving one changes everything drawn after it.
 */
#pragma once
// A deterministic archive of realistic Markdown documents for the archive
// benchmarks: converted-message headers, a few KB of body text drawn from a
// Zipf-like vocabulary (common English mail words first, invented words in
// the long tail), a few thousand senders, subjects built from topic words,
// thread-ID file names, spread over month folders from 2019 to 2025.
// The same seed gives the same bytes on every machine: the generator uses
// its own PRNG and sampling, never the standard library's distributions.
#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class Rng {
public:
    // The seed is multiplied by the same constant that next() adds on each call, so a seed larger
    // by k starts k draws further along one common sequence. Seeds that lie close together
    // therefore give overlapping numbers.
    explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be 0, because it is the divisor.
    std::uint32_t below(std::uint32_t n) { return std::uint32_t((next() >> 11) % n); }
    // Keeps 53 bits, as many as a double holds exactly, so the result is at least 0 and always
    // below 1. draw relies on that upper limit.
    double unit() { return double(next() >> 11) / double(1ull << 53); }

private:
    std::uint64_t s_;
};

struct Doc {
    QString relative;  // YYYY/MM/name.md under the archive folder
    QByteArray bytes;  // UTF-8, line feeds
};

class ArchiveGenerator {
public:
    // Also the number of ranks: valid arguments to word run from 0 to VOCABULARY - 1, with the
    // least likely words at the end.
    static constexpr int VOCABULARY = 60000;

    explicit ArchiveGenerator(std::uint64_t seed = 20240307) : seed_(seed) {
        // Position is rank, and rank decides frequency, so reordering this list changes how often
        // each word appears. The benchmark's fixed queries use words from here, which makes sure
        // they have matches.
        static const char* common[] = {
            "the",      "to",        "and",       "of",        "a",         "in",           "for",
            "is",       "on",        "that",      "we",        "you",       "this",         "with",
            "be",       "it",        "will",      "are",       "as",        "have",         "at",
            "i",        "our",       "from",      "can",       "please",    "by",           "an",
            "not",      "if",        "or",        "your",      "all",       "thanks",       "meeting",
            "team",     "would",     "next",      "project",   "us",        "let",          "me",
            "know",     "week",      "budget",    "review",    "update",    "time",         "call",
            "new",      "plan",      "report",    "schedule",  "attached",  "draft",        "customer",
            "release",  "today",     "tomorrow",  "friday",    "monday",    "question",     "data",
            "proposal", "contract",  "invoice",   "deadline",  "agenda",    "minutes",      "notes",
            "design",   "migration", "server",    "deploy",    "quarter",   "q3",           "q4",
            "forecast", "sales",     "travel",    "approval",  "feedback",  "issue",        "ticket",
            "support",  "launch",    "marketing", "hiring",    "candidate", "interview",    "offer",
            "office",   "lunch",     "workshop",  "training",  "budgets",   "meetings",     "reviews",
            "reports",  "planning",  "planned",   "updates",   "updated",   "customers",    "releases",
            "meet",     "meets",     "project's", "weekly",    "monthly",   "annual",       "follow",
            "up",       "regarding", "confirm",   "confirmed", "available", "availability",
        };
        for (const char* w : common) vocab_.emplace_back(w);
        static const char* onset[] = {"b", "c", "d", "f", "g",  "k",  "l",  "m",  "n",  "p",  "r",
                                      "s", "t", "v", "z", "br", "st", "tr", "pl", "gr", "sh", "ch"};
        static const char* vowel[] = {"a", "e", "i", "o", "u", "ai", "ou", "ei"};
        static const char* coda[] = {"", "", "n", "r", "s", "l", "t", "x"};
        // The vocabulary has a generator of its own that depends on the seed alone, so drawing
        // documents never affects the words.
        Rng r(seed_ ^ 0xABCDEFull);
        while (int(vocab_.size()) < VOCABULARY) {
            std::string w;
            // Two to four syllables, each an onset followed by a vowel.
            const int syllables = 2 + int(r.below(3));
            for (int i = 0; i < syllables; ++i) {
                w += onset[r.below(std::size(onset))];
                w += vowel[r.below(std::size(vowel))];
            }
            w += coda[r.below(std::size(coda))];
            vocab_.push_back(w);  // an occasional repeat only sharpens the head
        }
        // Zipf with exponent 1.07 over the ranks.
        cdf_.resize(vocab_.size());
        double sum = 0;
        // Stores running totals: the first entry is 1, the second 1 + 1/2^1.07, about 1.476, and
        // so on, in ascending order as the binary search in draw requires.
        for (size_t i = 0; i < vocab_.size(); ++i) cdf_[i] = (sum += 1.0 / std::pow(double(i + 1), 1.07));
        // Dividing by the total turns the sums into probabilities and makes the last entry exactly
        // 1.
        for (double& c : cdf_) c /= sum;

        static const char* first[] = {
            "Ann",   "Bob",    "Chloé", "Dmitri", "Eva",  "Farid", "Grace", "Hiro",   "Ines",  "Jonas",
            "Kwame", "Lena",   "Mateo", "Nora",   "Olaf", "Priya", "Quinn", "Rosa",   "Sven",  "Tomás",
            "Uma",   "Viktor", "Wen",   "Yusuf",  "Zoë",  "Aiko",  "Björn", "Carmen", "Diego", "Elif"};
        static const char* last[] = {
            "Lee",       "Müller",   "Novak",    "Okafor",   "Patel",    "Rossi",   "Schmidt",  "Tanaka",
            "Usman",     "Varga",    "Walsh",    "Xu",       "Young",    "Zhang",   "Andersen", "Bianchi",
            "Costa",     "Dubois",   "Eriksson", "Fischer",  "García",   "Horvat",  "Ivanova",  "Jansen",
            "Kowalski",  "López",    "Moreau",   "Nielsen",  "O'Brien",  "Popescu", "Quispe",   "Ramos",
            "Silva",     "Tremblay", "Ueda",     "Virtanen", "Weber",    "Yilmaz",  "Zeller",   "Ahmed",
            "Brown",     "Chen",     "Dias",     "Evans",    "Ferrari",  "Gomez",   "Haas",     "Ito",
            "Jovanović", "Kim",      "Larsen",   "Meyer",    "Nakamura", "Olsen",   "Park",     "Reyes",
            "Santos",    "Torres",   "Vogel",    "Wagner",   "Yamada",   "Ziegler", "Baker",    "Cruz",
            "Diaz",      "Ek",       "Fox",      "Gray"};
        static const char* domains[] = {"example.org",     "corp.example.com",     "mail.example.net",
                                        "partner.example", "client.example.co.uk", "uni.example.edu"};
        // Each first name is paired with each last name, 30 times 68, which gives 2040 senders.
        for (const char* f : first)
            for (const char* l : last) {
                const QString name = QString::fromUtf8(f) + " " + QString::fromUtf8(l);
                QString local = QString::fromUtf8(f).toLower() + "." + QString::fromUtf8(l).toLower();
                // Only the address loses its apostrophe; the display name keeps it.
                local.remove(u'\'');
                // The current list size picks the domain, so the six domains take turns from one
                // sender to the next.
                senders_.push_back(name + " <" + local + "@" + domains[senders_.size() % std::size(domains)] +
                                   ">");
            }
    }

    // at() throws for a rank outside the vocabulary, including a negative one, which becomes a
    // huge size_t.
    const std::string& word(int rank) const { return vocab_.at(size_t(rank)); }
    // Picks the first rank whose cumulative probability reaches u. The first entry is about 0.12
    // and the second about 0.18, so u = 0.15 gives rank 1, and rank 0 comes up in roughly one draw
    // out of eight. As u stays below 1, the search always finds an entry.
    int draw(Rng& r) const {
        const double u = r.unit();
        return int(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
    }

    // Document i of the archive; stream selects an independent set (0 for the
    // archive itself, others for documents archived later).
    Doc document(std::uint64_t i, std::uint64_t stream = 0) const {
        // Neighbouring documents start 7919 draws apart. Stream 1 begins at offset 1000003,
        // between documents 126 (997794) and 127 (1005713) of stream 0, so its documents never
        // share a starting point with those of the archive.
        Rng r(seed_ + 7919 * i + 1000003 * stream);
        static const char* phrases[] = {"please find attached", "let me know",  "budget review",
                                        "quarterly forecast",   "action items", "as discussed",
                                        "next steps",           "kind regards"};
        const int year = 2019 + int(r.below(7));
        const int month = 1 + int(r.below(12));
        // Stops at 28 so that the day exists in every month.
        const int day = 1 + int(r.below(28));

        QString subject;
        const int subject_words = 2 + int(r.below(5));
        for (int k = 0; k < subject_words; ++k) {
            // The rank lies between 30 and 3029, and low ranks still dominate because draw favours
            // them; a draw of 3005 wraps round to 35.
            const int rank = 30 + draw(r) % 3000;  // topic words, not "the"
            subject += (k ? " " : "") + QString::fromStdString(word(rank));
        }
        // There are at least two words, so a first character exists. The reply prefix is added
        // afterwards, which leaves the capital on the first topic word.
        subject[0] = subject[0].toUpper();
        if (r.below(3) == 0) subject = "Re: " + subject;
        const QString& from = senders_[r.below(std::uint32_t(senders_.size()))];
        const QString& to = senders_[r.below(std::uint32_t(senders_.size()))];

        QString slug = subject.toLower();
        // Characters are replaced one for one without merging, so "re: budget plan" becomes
        // "re--budget-plan".
        for (QChar& c : slug)
            if (!c.isLetterOrNumber()) c = u'-';
        slug = slug.left(50);
        // Always six digits, from 100000 to 999999. Drawn even when the name chosen below does not
        // use it.
        const QString digits = QString::number(100000 + r.below(900000));
        const QString date = QString::asprintf("%04d%02d%02d", year, month, day);
        // Eight names in ten carry the date and number; the others end in the document index,
        // which keeps them distinct within a stream.
        const QString name = r.below(10) < 8 ? "TID_" + date + "_" + digits + "_EMAIL_" + slug + ".md"
                                             : "notes-" + slug + "-" + QString::number(i) + ".md";

        QString text;
        // The benchmark passes this text through _extract_headers to get subject, sender and date,
        // so the heading and the bold labels have to stay in a form that function reads.
        text += "# " + subject + "\n\n";
        text += "**From:** " + from + "\n";
        text += "**To:** " + to + "\n";
        text += QString::asprintf("**Date:** %04d-%02d-%02d %02d:%02d\n", year, month, day, int(r.below(24)),
                                  int(r.below(60)));
        text += "\n---\n\n";
        // Between 1800 and 4599 bytes of body. The loop checks before adding, so the last item may
        // run slightly over.
        const int target = 1800 + int(r.below(2800));  // 2 to 5 KB in all
        std::string body;
        int sentence = 0;
        while (int(body.size()) < target) {
            // About one item in forty is a whole phrase, which gives the quoted and the two-word
            // query of the benchmark adjacent words to find.
            if (r.below(40) == 0) {
                body += phrases[r.below(std::size(phrases))];
            } else {
                body += word(draw(r));
            }
            ++sentence;
            // A sentence can end from its ninth item on, with one chance in six each time, so it
            // averages about 14 items. A phrase counts as one item.
            if (sentence > 8 && r.below(6) == 0) {
                body += r.below(5) == 0 ? ".\n\n" : ". ";
                sentence = 0;
            } else {
                body += r.below(12) == 0 ? ", " : " ";
            }
        }
        // Signs with the sender's first name, the part of from before its first space.
        text += QString::fromStdString(body) + ".\n\n" + from.left(from.indexOf(u' ')) + "\n";
        Doc d;
        d.relative = QString::asprintf("%04d/%02d/", year, month) + name;
        d.bytes = text.toUtf8();
        return d;
    }

private:
    std::uint64_t seed_;
    // Indexed by rank. cdf_ has the same length and order, so an index found there is used
    // directly here.
    std::vector<std::string> vocab_;
    std::vector<double> cdf_;
    std::vector<QString> senders_;
};

}  // namespace bench
