#pragma once
// Attachments whose reader needs a document library are read by the helper
// program papyra-read, never inside the window or a command: one helper per
// message for all of its such attachments (a HelperSession, started when the
// first of them is reached), by posix_spawn (the window has threads, so never
// a bare fork), within the message's reading budget (attach/budget.h: its
// deadline for the message, its share for one file), a memory limit (none in
// sanitizer builds), a CPU limit, and a cap on what it may answer that follows
// the characters wanted. A helper never outlives the program (see
// attach/helper/life.h). A helper that crashes, hangs, runs out of memory or
// answers nonsense costs that attachment its text, or the pages from the one
// it was reading on (the section says why in one line); the rest are read by
// a fresh helper.
#include "attach/attachment.h"
#include "attach/budget.h"
#include "mime/message.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace papyra::attach {

struct ReaderLimits {
    // Wall clock for one attachment, the helper's start included; the
    // message's budget may leave less. Tests shorten it.
    int ms_per_file = int(ReadBudget::kFileTime.count());
    unsigned long memory_mb = 1024;  // the helper's address space
    std::uint64_t max_pages = 1000;
};

// Whether the part goes to the helper (its kind is one a library reads).
bool needs_helper(const AttachedPart& part);

// The helper of one message: started for the first part that needs it, kept
// for the rest, ended with the session. Every read spends from `budget`,
// which must outlive the session. Used from one thread.
class HelperSession {
public:
    explicit HelperSession(ReadBudget& budget);
    ~HelperSession();
    HelperSession(const HelperSession&) = delete;
    HelperSession& operator=(const HelperSession&) = delete;

    // The part's text as read_attachment gives it: nothing for a part the
    // helper does not read, else the text or the line saying why it could not
    // be read. `max_chars` is the most a document shows of one attachment;
    // the helper may send little more.
    std::optional<AttachmentText> read(const AttachedPart& part, std::int64_t max_chars);

private:
    class Helper;
    friend class HelperPrestart;
    // The helper this thread started ahead, never used yet.
    static std::unique_ptr<Helper>& spare();
    ReadBudget& budget_;
    std::unique_ptr<Helper> helper_;
    bool counted_ = false;
};

// The parts read in one session, in order.
std::vector<std::optional<AttachmentText>> read_in_helper(const std::vector<const AttachedPart*>& parts,
                                                          std::int64_t max_chars, ReadBudget& budget);

// The most bytes a helper may answer for one file when `max_chars` are wanted
// of at most `max_pages` pages.
std::int64_t reply_cap(std::int64_t max_chars, std::uint64_t max_pages);

// Where the helper is: the program set here, else papyra-read beside the
// running program, else (for a program in the build tree: tests, `./dev run`)
// the one built there. Empty when there is none.
QString reader_program();

// For tests: another program in the helper's place (empty: located as
// above), and other limits. Set before conversions run, never during.
void set_reader_program(const QString& path);
void set_reader_limits(const ReaderLimits& limits);
const ReaderLimits& reader_limits();

// What this process's helpers did, for tests and benchmarks.
struct HelperCounters {
    std::uint64_t helpers_started = 0;
    std::uint64_t sessions = 0;         // messages whose parts went to a helper: one deadline each
    std::uint64_t files_timed_out = 0;  // files whose reading the file's or the message's time cut short
    std::uint64_t pages_checked = 0;
    std::uint64_t pages_not_checked = 0;
    std::uint64_t largest_page_pixels = 0;
};
HelperCounters helper_counters();
std::uint64_t helpers_started();

// The cost of each page a helper checked, appended to `log` from now on
// (nullptr: no more). Set before conversions run, never during.
struct PageCost {
    std::uint64_t page = 0;  // from 0, in its file
    std::uint64_t micros = 0, pixels = 0;
};
void log_page_costs(std::vector<PageCost>* log);

// While one lives on a thread, each helper that thread takes for a message has
// a fresh one started behind it, kept for the thread's next message: a helper
// spends most of its start linking its libraries, which then happens while
// the current message is read. A helper still serves one message only, so
// one stranger's file never shares a process with another's. For threads
// that convert one message after another (the engine's workers).
class HelperPrestart {
public:
    HelperPrestart();
    ~HelperPrestart();
    HelperPrestart(const HelperPrestart&) = delete;
    HelperPrestart& operator=(const HelperPrestart&) = delete;
};

}  // namespace papyra::attach
