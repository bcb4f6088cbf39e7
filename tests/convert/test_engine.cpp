// The conversion engine: tasks of one key in the order they were handed over,
// never two at once; the byte budget, which a large task waits for without
// starving; a slow task holds no other; stopping leaves tasks not begun.
#include "convert/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace papyra;

namespace {

// A gate a task waits at until it is opened.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
    void wait() {
        std::unique_lock<std::mutex> hold(m);
        ++waiting;
        cv.notify_all();
        cv.wait(hold, [&] { return open; });
    }
    void until_waiting(int n) {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return waiting >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(m);
        open = true;
        cv.notify_all();
    }
};

}  // namespace

TEST(Engine, TasksOfOneKeyRunAloneAndInOrder) {
    ConversionEngine engine(EngineLimits{4, 1 << 20});
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> inside{0};
    bool overlapped = false;
    for (int i = 0; i < 40; ++i) {
        EngineTask t;
        t.key = QStringLiteral("message.eml");
        t.run = [&, i](bool) {
            if (inside.fetch_add(1) != 0) overlapped = true;
            std::lock_guard<std::mutex> hold(m);
            order.push_back(i);
            inside.fetch_sub(1);
        };
        engine.submit(std::move(t));
    }
    engine.wait_idle();
    EXPECT_FALSE(overlapped);
    std::vector<int> expected(40);
    for (int i = 0; i < 40; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(order, expected);
}

TEST(Engine, ASlowTaskHoldsNoOther) {
    ConversionEngine engine(EngineLimits{2, 1 << 20});
    Gate slow;
    std::atomic<int> quick_done{0};
    EngineTask t;
    t.key = QStringLiteral("slow");
    t.run = [&](bool) { slow.wait(); };
    engine.submit(std::move(t));
    slow.until_waiting(1);
    for (int i = 0; i < 20; ++i) {
        EngineTask q;
        q.key = QStringLiteral("q%1").arg(i);
        q.run = [&](bool) { ++quick_done; };
        engine.submit(std::move(q));
    }
    // All twenty get done on the other worker while the slow one is held.
    while (quick_done < 20) std::this_thread::yield();
    EXPECT_EQ(engine.unfinished(), 1);
    slow.release();
    engine.wait_idle();
}

TEST(Engine, MessageBytesStayWithinTheBudget) {
    constexpr std::int64_t budget = 100;
    ConversionEngine engine(EngineLimits{4, budget});
    std::mutex m;
    std::int64_t held = 0, most = 0;
    bool big_shared = false;
    std::vector<int> order;
    const auto task = [&](int id, std::int64_t bytes) {
        EngineTask t;
        t.bytes = bytes;
        t.run = [&, id, bytes](bool) {
            {
                std::lock_guard<std::mutex> hold(m);
                held += bytes;
                if (bytes > budget ? held != bytes : held > budget && held < 250) big_shared = true;
                if (bytes <= budget && held <= budget) most = std::max(most, held);
                order.push_back(id);
            }
            // Long enough for the others to come in beside it, if allowed.
            for (int spin = 0; spin < 2000; ++spin) std::this_thread::yield();
            std::lock_guard<std::mutex> hold(m);
            held -= bytes;
        };
        return t;
    };
    // Mixed sizes, and one larger than the whole budget, which runs alone.
    for (int i = 0; i < 30; ++i) engine.submit(task(i, i == 10 ? 250 : 10 + (i % 4) * 20));
    engine.wait_idle();
    EXPECT_EQ(order.size(), 30u);
    // The oversized one alone; the others never more than the budget
    // together, though more than one at a time.
    EXPECT_FALSE(big_shared);
    EXPECT_GT(most, 70);
    EXPECT_LE(most, budget);
}

TEST(Engine, ALargeTaskIsNotStarvedBySmallOnes) {
    ConversionEngine engine(EngineLimits{4, 100});
    Gate first;
    std::atomic<bool> large_ran{false};
    std::atomic<int> small_after_large{0};
    EngineTask a;
    a.bytes = 60;
    a.run = [&](bool) { first.wait(); };
    engine.submit(std::move(a));
    first.until_waiting(1);
    EngineTask large;
    large.bytes = 80;  // cannot run beside the first
    large.run = [&](bool) { large_ran = true; };
    engine.submit(std::move(large));
    // Small ones that would fit beside the first, but not beside the large
    // one's reserved room, wait behind it.
    for (int i = 0; i < 10; ++i) {
        EngineTask s;
        s.bytes = 30;
        s.run = [&](bool) {
            if (large_ran) ++small_after_large;
        };
        engine.submit(std::move(s));
    }
    first.release();
    engine.wait_idle();
    EXPECT_TRUE(large_ran);
    EXPECT_EQ(small_after_large, 10);
}

TEST(Engine, StoppingTellsTasksNotBegun) {
    std::atomic<int> told{0}, ran{0};
    Gate gate;
    {
        ConversionEngine engine(EngineLimits{1, 1 << 20});
        EngineTask held;
        held.run = [&](bool stopping) {
            if (!stopping) gate.wait();
        };
        engine.submit(std::move(held));
        gate.until_waiting(1);
        for (int i = 0; i < 5; ++i) {
            EngineTask t;
            t.run = [&](bool stopping) { ++(stopping ? told : ran); };
            engine.submit(std::move(t));
        }
        engine.stop();
        gate.release();
    }
    EXPECT_EQ(told, 5);
    EXPECT_EQ(ran, 0);
}
