#include "convert/engine.h"

#include "attach/runner.h"

#include <QSet>
#include <QThread>

#include <algorithm>

namespace papyra {
namespace {

thread_local const ConversionEngine* t_engine = nullptr;

}  // namespace

int default_workers() { return std::clamp(QThread::idealThreadCount(), 1, 4); }

ConversionEngine::ConversionEngine(const EngineLimits& limits) : limits_(limits) {
    const int n = std::max(1, limits_.workers);
    workers_.reserve(size_t(n));
    for (int i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
}

ConversionEngine::~ConversionEngine() {
    stop();
    {
        std::lock_guard<std::mutex> hold(m_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void ConversionEngine::submit(EngineTask task) {
    {
        std::lock_guard<std::mutex> hold(m_);
        queue_.push_back(Queued{next_seq_++, std::move(task)});
    }
    wake_.notify_one();
}

int ConversionEngine::waiting() const {
    std::lock_guard<std::mutex> hold(m_);
    return int(queue_.size());
}

int ConversionEngine::unfinished() const {
    std::lock_guard<std::mutex> hold(m_);
    return int(queue_.size()) + running_;
}

void ConversionEngine::wait_idle() {
    std::unique_lock<std::mutex> hold(m_);
    idle_.wait(hold, [this] { return queue_.empty() && running_ == 0; });
}

void ConversionEngine::stop() {
    {
        std::lock_guard<std::mutex> hold(m_);
        stopping_ = true;
    }
    wake_.notify_all();
}

bool ConversionEngine::stopping() const {
    std::lock_guard<std::mutex> hold(m_);
    return stopping_;
}

bool ConversionEngine::current_stopping() { return t_engine && t_engine->stopping(); }

std::deque<ConversionEngine::Queued>::iterator ConversionEngine::next_runnable() {
    if (stopping_) return queue_.begin();  // each is only told to leave its file
    // A task whose key runs, or waits earlier in the queue, keeps its turn.
    QSet<QString> passed_keys;
    // The first task that did not fit keeps its room: later ones may go past
    // it only within what is left beside it, so it is never starved.
    std::int64_t reserved = 0;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        const QString& key = it->task.key;
        const bool key_busy = !key.isEmpty() && (passed_keys.contains(key) ||
                                                 std::find(running_keys_.begin(), running_keys_.end(), key) !=
                                                     running_keys_.end());
        if (key_busy) {
            passed_keys.insert(key);
            continue;
        }
        const std::int64_t bytes = std::max<std::int64_t>(it->task.bytes, 0);
        // Larger than the whole budget: it goes alone.
        const bool fits = bytes_running_ + reserved + bytes <= limits_.bytes_in_flight ||
                          (running_ == 0 && reserved == 0);
        if (fits) return it;
        if (!key.isEmpty()) passed_keys.insert(key);
        if (reserved == 0) reserved = std::min(bytes, limits_.bytes_in_flight);
    }
    return queue_.end();
}

void ConversionEngine::work() {
    t_engine = this;
    // Each worker starts the helper for its next message while the current
    // one is read.
    const attach::HelperPrestart prestart;
    std::unique_lock<std::mutex> hold(m_);
    for (;;) {
        auto it = queue_.end();
        wake_.wait(hold, [&] {
            // Never an iterator from an earlier look: the queue has changed since.
            it = queue_.end();
            if (quit_ && queue_.empty()) return true;
            it = next_runnable();
            return it != queue_.end();
        });
        if (it == queue_.end()) return;  // quitting with nothing left
        EngineTask task = std::move(it->task);
        queue_.erase(it);
        const bool stopping = stopping_;
        const std::int64_t bytes = std::max<std::int64_t>(task.bytes, 0);
        ++running_;
        bytes_running_ += bytes;
        if (!task.key.isEmpty()) running_keys_.push_back(task.key);
        hold.unlock();
        try {
            task.run(stopping);
        } catch (...) {
            // A task reports its own failures; one that escapes ends only itself.
        }
        hold.lock();
        --running_;
        bytes_running_ -= bytes;
        if (!task.key.isEmpty())
            running_keys_.erase(std::find(running_keys_.begin(), running_keys_.end(), task.key));
        // Room, or a key, has come free: whoever waits for it may go.
        wake_.notify_all();
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace papyra
