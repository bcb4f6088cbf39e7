#pragma once
// Attachments whose reader needs a document library are read by the helper
// program papyra-read, never inside the window or a command: one helper per
// message for all of its such attachments, started by posix_spawn (the window
// has threads, so never a bare fork), with a wall-clock limit per attachment
// (a blocked helper uses no CPU time), a memory limit (none in sanitizer
// builds), and a cap on what it may answer. A helper that crashes, hangs, runs
// out of memory or answers nonsense costs that attachment its text (its
// section says why in one line); the rest are read by a fresh helper.
#include "attach/attachment.h"
#include "mime/message.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace papyra::attach {

struct ReaderLimits {
    int ms_per_file = 15000;             // wall clock for one attachment, the helper's start included
    int ms_per_message = 60000;          // for all of one message's attachments
    unsigned long memory_mb = 1024;      // the helper's address space
    std::int64_t reply_bytes = 8 << 20;  // the most one reply may hold
    std::uint64_t max_pages = 1000;
};

// Whether the part goes to the helper (its kind is one a library reads).
bool needs_helper(const AttachedPart& part);

// The text of each part (all of which need the helper), in order, as
// read_attachment gives it: nothing for a file whose reader found no text,
// else the text or the line saying why it could not be read. `max_chars` is
// the most a document shows of one attachment; a helper sends little more.
std::vector<std::optional<AttachmentText>> read_in_helper(const std::vector<const AttachedPart*>& parts,
                                                          std::int64_t max_chars);

// Where the helper is: the program set here, else papyra-read beside the
// running program, else (for a program in the build tree: tests, `./dev run`)
// the one built there. Empty when there is none.
QString reader_program();

// For tests: another program in the helper's place (empty: located as
// above), and other limits. Set before conversions run, never during.
void set_reader_program(const QString& path);
void set_reader_limits(const ReaderLimits& limits);
const ReaderLimits& reader_limits();

// How many helpers this process has started.
std::uint64_t helpers_started();

// While one lives on a thread, each helper that thread takes for a message has
// a fresh one started behind it, kept for the thread's next message: a helper
// spends most of its start linking its libraries, which then happens while
// the current message is read. A helper still serves one message only. For
// threads that convert one message after another (the engine's workers).
class HelperPrestart {
public:
    HelperPrestart();
    ~HelperPrestart();
    HelperPrestart(const HelperPrestart&) = delete;
    HelperPrestart& operator=(const HelperPrestart&) = delete;
};

}  // namespace papyra::attach
