// Searching a small archive of known messages the way an assistant asks:
// by person, date and attachment, sorted by rank or date, page by page.
// Messages go in as the strip takes them, so the side rows are the real ones.
#include "archive/facts.h"
#include "archive/intake_index.h"
#include "archive/search.h"
#include "base/clock.h"
#include "db_helpers.h"
#include "patterns/patterns.h"
#include "settings/settings.h"
#include "support/layout.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace papyra;
using namespace papyra::testing;

namespace {

// Builds small messages by hand, indexes them and checks what searches return under filters, sorts
// and paging. The Filters fixture fixes the time zone and the random source, then takes in four
// messages and one generated starter; the document paths it keeps are the expected results of the
// tests. A table of cases runs through one loop that compares rows, total, reworded query and next
// offset. Two more fixture tests look at a row's content and at a deleted document, and the Facts
// test checks the date, person and subject helpers without an archive.
QByteArray message(const char* from, const char* to, const char* cc, const char* date, const char* subject,
                   const char* body, const char* attachment = nullptr) {
    QByteArray m = QByteArray("From: ") + from + "\r\nTo: " + to + "\r\n";
    if (cc) m += QByteArray("Cc: ") + cc + "\r\n";
    m += QByteArray("Date: ") + date + "\r\nSubject: " + subject + "\r\n";
    if (!attachment) return m + "\r\n" + body + "\r\n";
    return m +
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
           "Content-Type: text/plain\r\n\r\n" +
           body +
           "\r\n--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=" + attachment +
           "\r\n\r\nattached text\r\n--b--\r\n";
}

// Day boundaries are local days; the table is written for UTC.
class LocalZone {
public:
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // gave. The flag records whether TZ was set at all, and tzset makes the C library take up the
    // change.
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the former state exactly: a variable that was unset is removed, since an empty TZ
    // does not mean the same as none.
    ~LocalZone() {
        if (had_) ::setenv("TZ", old_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would put the old zone back when it is destroyed, while the original still counts on
    // the new one.
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::string old_;
    bool had_ = false;
};

class Filters : public ::testing::Test {
protected:
    // Declared before the layout, so the zone is set before anything is created and restored after
    // the layout has gone.
    LocalZone utc{"UTC"};
    TempLayout layout;
    std::uint32_t draws = 0;
    QString anna, sean, bob, carl, starter;

    void SetUp() override {
        // Draws come from a counter taken modulo n: with n = 3 they run 0, 1, 2, 0. The random
        // picks are therefore the same in each run.
        set_random([this](std::uint32_t n) { return draws++ % n; });
        anna = take("anna.eml", message("Anna Berg <anna.berg@example.com>", "Bob Marsh <bob@example.org>",
                                        nullptr, "Mon, 04 Mar 2024 09:00:00 +0000", "Q3 budget draft",
                                        "Here is the q3-budget draft for review.", "q3-budget.xlsx"));
        // The quoted name holds a comma and an apostrophe, and the zone moves the date: 23:30 on
        // the 6th at -0500 is 04:30 on the 7th in UTC.
        sean = take("sean.eml",
                    message("\"O'Brien, Sean\" <sean@obrien.example>", "Anna Berg <anna.berg@example.com>",
                            "Carl <carl@example.org>", "Wed, 06 Mar 2024 23:30:00 -0500",
                            "Re: Q3 budget draft", "The budget looks fine to me. Sean O'Brien"));
        // The date cannot be read, so this row sorts last by date and drops out under a date
        // filter. The capital AND in the subject serves the query that ends in that word.
        bob = take("bob.eml", message("Bob Marsh <bob@example.org>", "anna.berg@example.com", nullptr,
                                      "sometime next week", "Budget AND travel", "budget and travel plans",
                                      "itinerary.txt"));
        // No budget in it, which is why that word finds four of the five documents.
        carl = take("carl.eml", message("Carl <carl@example.org>", "Bob Marsh <bob@example.org>", nullptr,
                                        "Fri, 01 Mar 2024 12:00:00 +0100", "Lunch", "No money talk today."));
        // A document that did not come from a message: its kind is pattern, and it has to be
        // indexed by hand. Its date is a bare day, counted from midnight, so it falls between
        // Anna's message and Sean's.
        starter = generate_pattern("tunnel", "Anna Berg", "budget talk").path;
        index_document(starter);
    }
    QString take(const char* name, const QByteArray& bytes) {
        return convert_and_index(layout.write(QStringLiteral("inbox/") + name, bytes)).md_path;
    }
};

struct Case {
    const char* what;
    QString query;  // empty: list_recent's listing
    SearchOptions options;
    QStringList want;  // in this order
    // Counts the matches over the whole result, so it does not shrink with the limit or the
    // offset.
    qint64 total;
    // The query as it was really run when it had to be turned into quoted words; empty when it was
    // used as written.
    QString words = {};
};

// Gives a filled set of options as one expression, so that a row of the table can hold it in
// place.
SearchOptions with(const std::function<void(SearchOptions&)>& set) {
    SearchOptions o;
    set(o);
    return o;
}

}  // namespace

TEST_F(Filters, QueriesWithFiltersSortsAndPages) {
    using Sort = SearchOptions::Sort;
    const auto by_date = [](SearchOptions& o) { o.sort = Sort::Date; };
    const Case cases[] = {
        {"every budget, newest first, undated last", "budget", with(by_date), {sean, starter, anna, bob}, 4},
        {"the whole address",
         "budget",
         with([&](SearchOptions& o) { o.from = "ANNA.BERG@example.com"; }),
         {anna},
         1},
        {"the local part", "budget", with([](SearchOptions& o) { o.from = "anna.berg"; }), {anna}, 1},
        {"the domain", "budget", with([](SearchOptions& o) { o.from = "obrien.example"; }), {sean}, 1},
        {"a word of the name, starters included",
         "budget",
         with([](SearchOptions& o) {
             // A word of the sender's name, which the message and the starter share; the cases
             // above match parts of the address.
             o.from = "berg";
             o.sort = Sort::Date;
         }),
         {starter, anna},
         2},
        {"a name with an apostrophe",
         "budget",
         with([](SearchOptions& o) { o.from = "O'Brien"; }),
         {sean},
         1},
        {"no part of a word", "budget", with([](SearchOptions& o) { o.from = "ann"; }), {}, 0},
        {"to covers To and CC",
         "budget",
         with([](SearchOptions& o) {
             o.to = "anna.berg@example.com";
             o.sort = Sort::Date;
         }),
         {sean, bob},
         2},
        {"CC alone", "", with([](SearchOptions& o) { o.to = "carl"; }), {sean}, 1},
        // Sean wrote at 23:30 on the 6th in New York: the 7th in UTC.
        {"after is inclusive",
         "budget",
         with([](SearchOptions& o) { o.after = QDate(2024, 3, 7); }),
         {starter, sean},
         2},
        {"before is exclusive",
         "budget",
         with([](SearchOptions& o) { o.before = QDate(2024, 3, 7); }),
         {anna},
         1},
        {"an unreadable date matches no date filter",
         "travel",
         with([](SearchOptions& o) { o.after = QDate(2000, 1, 1); }),
         {},
         0},
        {"has attachment",
         "budget",
         with([](SearchOptions& o) {
             o.has_attachment = true;
             o.sort = Sort::Date;
         }),
         {anna, bob},
         2},
        {"an attachment's name, case aside",
         "",
         with([](SearchOptions& o) { o.attachment = "ITINERARY"; }),
         {bob},
         1},
        {"kind", "budget", with([](SearchOptions& o) { o.kind = "pattern"; }), {starter}, 1},
        {"first page",
         "budget",
         with([](SearchOptions& o) {
             o.sort = Sort::Date;
             // Rows 0 and 1 of four are shown, so the next offset must be 2.
             o.limit = 2;
         }),
         {sean, starter},
         4},
        {"next page",
         "budget",
         with([](SearchOptions& o) {
             o.sort = Sort::Date;
             o.limit = 2;
             // Offset 2 plus two rows reaches the total of 4, so no further page is announced.
             o.offset = 2;
         }),
         {anna, bob},
         4},
        {"past the end", "budget", with([](SearchOptions& o) { o.offset = 9; }), {}, 4},
        {"the listing by date", "", {}, {sean, starter, anna, carl, bob}, 5},
        {"the listing, filtered",
         "",
         with([](SearchOptions& o) {
             o.from = "bob.marsh";
             o.kind = "email";
         }),
         {},
         0},
        {"the listing by sender", "", with([](SearchOptions& o) { o.from = "bob@example.org"; }), {bob}, 1},
        // What FTS5 cannot read is searched as words.
        {"O'Brien", "O'Brien", {}, {sean}, 1, "\"O'Brien\""},
        {"q3-budget", "q3-budget", {}, {anna, sean}, 2, "\"q3-budget\""},  // Sean's subject holds "Q3 budget"
        {"an address",
         "anna.berg@example.com",
         with(by_date),
         {sean, anna, bob},
         3,
         "\"anna.berg@example.com\""},
        {"budget AND", "budget AND", {}, {bob}, 1, "\"budget\" \"AND\""},
        {"a lone star", "*", {}, {}, 0, "\"*\""},
        {"a column filter that works", "sender:carl", {}, {carl}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SearchPage page = c.query.isEmpty() ? recent_page(c.options) : search_page(c.query, c.options);
        QStringList got;
        for (const SearchRow& r : page.rows) got << r.path;
        // The order by rank depends on the scoring, which this table does not fix, so both lists
        // are sorted and only membership is compared. A listing without a query is compared in
        // order even under the default sort.
        if (c.options.sort == SearchOptions::Sort::Rank && !c.query.isEmpty()) {
            got.sort();
            QStringList want = c.want;
            want.sort();
            EXPECT_EQ(got, want);
        } else {
            EXPECT_EQ(got, c.want);
        }
        EXPECT_EQ(page.total, c.total);
        EXPECT_EQ(page.words, c.words);
        // Past the end, offset 9 with no rows gives 9, which is not below the total of 4, so -1 is
        // expected there as well.
        const qint64 next = c.options.offset + qint64(page.rows.size());
        EXPECT_EQ(page.next_offset, next < c.total ? next : -1);
        EXPECT_FALSE(page.older_index);
    }
}

TEST_F(Filters, RowsCarryTheMessageTheirDateAndASnippetOfTheBody) {
    const SearchPage page = search_page("fine", {});
    ASSERT_EQ(page.rows.size(), 1u);
    const SearchRow& r = page.rows[0];
    EXPECT_EQ(r.path, sean);
    EXPECT_EQ(r.message_path, ARCHIVE + "/2024/03/sean.eml");
    // The sortable date is in UTC, while date_str below keeps the header's own day and offset.
    EXPECT_EQ(r.date, "2024-03-07T04:30:00Z");
    EXPECT_EQ(r.date_str, "Wed, 06 Mar 2024 23:30:00 -0500");
    // No identifiers: it joins Anna's message of the same subject, two days
    // older, whose row names the thread.
    EXPECT_EQ(r.thread, "doc:1");
    // The sender's name and the subject stand before this text in the document, but the snippet
    // starts with the body.
    EXPECT_EQ(r.snippet, "The budget looks >>>fine<<< to me. Sean O'Brien");
    EXPECT_EQ(page_summary(page), "1 of 1");
    // A name in the header block only: the snippet is still body text.
    EXPECT_EQ(
        search_page("Carl", with([](SearchOptions& o) { o.kind = "email"; })).rows.at(0).snippet.left(4),
        QStringLiteral("No m"));
    // Leads from the archived message file back to its document; a path that belongs to no
    // document gives nullopt.
    EXPECT_EQ(document_of_message(ARCHIVE + "/2024/03/sean.eml"), sean);
    EXPECT_EQ(document_of_message(ARCHIVE + "/2024/03/none.eml"), std::nullopt);
}

// A document that was deleted keeps its row until the rebuild: it is never
// shown, counts towards the offsets, and the rebuild drops it.
TEST_F(Filters, RowsWhoseFileHasGoneAreLeftOutAndDroppedAtReindex) {
    // Removed behind the index's back, so the row is still there when the next search runs.
    ASSERT_TRUE(QFile::remove(sean));
    SearchOptions two;
    two.sort = SearchOptions::Sort::Date;
    two.limit = 2;
    const SearchPage page = search_page("budget", two);
    EXPECT_EQ(page.rows.size(), 2u);  // filled from the rows after it
    EXPECT_EQ(page.rows[0].path, starter);
    EXPECT_EQ(page.rows[1].path, anna);  // Sean's, first by date, is gone
    // Sean's row was passed over and two were shown: 0 + 1 + 2 = 3. An offset of 2 would show
    // Anna's row again on the next page.
    EXPECT_EQ(page.next_offset, 3);
    // The total still includes the row whose file is gone; it falls to 3 after the rebuild below.
    EXPECT_EQ(page.total, 4);
    reindex_archive();
    EXPECT_EQ(search_page("budget", {}).total, 3);
    // Five documents less one: the rebuild drops the side row together with the indexed text.
    EXPECT_EQ(side_rows().size(), 4u);
}

TEST(Facts, DatesPeopleAndSubjects) {
    LocalZone utc{"UTC"};
    // A second of 60 is taken as 59. A mail date without a time gives an empty string, while a
    // plain year-month-day stands for midnight of that local day.
    const std::pair<const char*, const char*> dates[] = {
        {"Tue, 05 Mar 2024 09:03:00 +0100", "2024-03-05T08:03:00Z"},
        {"5 Mar 2024 9:03 -0000", "2024-03-05T09:03:00Z"},  // an unknown zone counts as UTC
        {"Sat, 31 Dec 2016 23:59:60 +0000", "2016-12-31T23:59:59Z"},
        {"2024-03-07", "2024-03-07T00:00:00Z"},  // a starter's local day
        {"Thu, 7 Mar 2024", ""},
        {"sometime next week", ""},
        {"", ""},
    };
    for (const auto& [written, utc_text] : dates) EXPECT_EQ(date_utc_of(written), utc_text) << written;
    {
        // In force for this block only; its destructor brings back the UTC set above.
        LocalZone berlin{"Europe/Berlin"};
        // Berlin is one hour ahead of UTC in March, so its midnight is 23:00 the day before; in
        // July it is two hours ahead, which gives 22:00.
        EXPECT_EQ(day_start_utc(QDate(2024, 3, 7)), "2024-03-06T23:00:00Z");
        EXPECT_EQ(date_utc_of("2024-07-01"), "2024-06-30T22:00:00Z");
    }

    // Mixes what a header list can hold: a comma inside quotes, a group with its name and closing
    // semicolon, a bare address, a line break and a name without an address.
    const QString list =
        "\"Berg, Anna\" <Anna.Berg@Example.com>, Team: bob@example.org, Carl <c@x.org>;\nZoë Ångström";
    const std::vector<Person> people = people_of(list);
    // Four, because the quoted comma does not split the first person and the group's name is not a
    // person.
    ASSERT_EQ(people.size(), 4u);
    EXPECT_EQ(people[0].name, "Berg, Anna");
    // Addresses are lowered in case, whereas names keep theirs.
    EXPECT_EQ(people[0].address, "anna.berg@example.com");
    EXPECT_EQ(people[1].address, "bob@example.org");
    EXPECT_EQ(people[2].name, "Carl");
    EXPECT_EQ(people[3].name, QString::fromUtf8("Zoë Ångström"));
    // Names match by whole words in the order written, so Berg Anna fits and Anna Berg does not.
    // Of an address, the local part or the whole domain fits, but example alone does not; an empty
    // name matches nobody.
    const std::pair<const char*, bool> who[] = {
        {"anna.berg@example.com", true},
        {"ANNA.BERG", true},
        {"example.com", true},
        {"anna", true},
        {"Anna Berg", false},
        {"Berg Anna", true},
        {"ann", false},
        {"example", false},
        {"bob", true},
        {"ångström", true},
        {"c@x.org", true},
        {"x.org", true},
        {"", false},
        {"team", false},
    };
    for (const auto& [name, expected] : who)
        EXPECT_EQ(names_person(list, QString::fromUtf8(name)), expected) << name;

    // Case is lowered, the ends are trimmed and each run of blanks becomes one space; the reply
    // prefix stays in the key.
    EXPECT_EQ(subject_key("  Re:\tQ3   Budget "), "re: q3 budget");
    // The blanks go as well as the angle brackets, so an identifier compares equal however it was
    // written.
    EXPECT_EQ(bare_message_id(" <a.b@c> "), "a.b@c");
}
