#pragma once
// The one conversion engine: the strip's burst and `papyra import` hand their
// messages to it. A few workers convert at once; the messages they hold stay
// within a byte budget (a large one waits for room, the others go on past it);
// tasks of one key (two versions of one file) run one after the other in the
// order they were handed over, so they commit in that order. A slow task holds
// its own worker and nothing else.
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace papyra {

// min(QThread::idealThreadCount(), 4), and at least 1.
int default_workers();

struct EngineLimits {
    int workers = default_workers();
    std::int64_t bytes_in_flight = std::int64_t(256) << 20;
};

struct EngineTask {
    // Tasks with the same non-empty key never run at the same time, and run
    // in the order they were submitted; an empty key orders nothing.
    QString key;
    // The message bytes the task holds while it runs (its file's size).
    std::int64_t bytes = 0;
    // Runs on a worker thread; must not throw. `stopping` is true once the
    // engine is being stopped: a task that has not begun is given it and
    // should leave its file where it is.
    std::function<void(bool stopping)> run;
};

class ConversionEngine {
public:
    explicit ConversionEngine(const EngineLimits& limits = {});
    // stop(), then joins the workers.
    ~ConversionEngine();
    ConversionEngine(const ConversionEngine&) = delete;
    ConversionEngine& operator=(const ConversionEngine&) = delete;

    void submit(EngineTask task);
    // Handed over and not yet begun.
    int waiting() const;
    // Handed over and not yet ended (waiting or running).
    int unfinished() const;
    // Blocks until every task handed over has ended.
    void wait_idle();
    // Tasks not begun are run with stopping = true (at once, on a worker);
    // running ones go to their end. Later submissions run the same way.
    void stop();
    bool stopping() const;

    // On a worker thread: whether its engine is being stopped (false
    // elsewhere). A task that blocks (a test's hold) polls it.
    static bool current_stopping();

private:
    struct Queued {
        std::uint64_t seq;
        EngineTask task;
    };
    void work();
    // The first queued task that may begin now, or queue_.end().
    std::deque<Queued>::iterator next_runnable();

    const EngineLimits limits_;
    mutable std::mutex m_;
    std::condition_variable wake_, idle_;
    std::deque<Queued> queue_;
    std::vector<QString> running_keys_;
    std::int64_t bytes_running_ = 0;
    int running_ = 0;
    std::uint64_t next_seq_ = 0;
    bool stopping_ = false;
    bool quit_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace papyra
