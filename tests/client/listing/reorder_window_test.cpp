// The reorder window of the parallel listing: positions come back to the
// printer in order, each as soon as it and all before it are complete; no
// position is handed out more than the window's size beyond the first one
// not yet shown; an end set by a daemon that has gone, and a close, stop
// both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/listing/reorder_window.h"

namespace {

/* Which of the claimed, not yet complete positions completes next. */
enum class Pick { OLDEST, NEWEST, OLDEST_LAST };

struct OrderCase {
    const char *name;
    int64_t count;
    size_t size;
    Pick pick;
};

/* Drives the window in one thread: claims all it hands out, completes one
 * position as pick says, takes every deliverable position, and checks the
 * rules after each step. */
void run_case(const OrderCase &c)
{
    SCOPED_TRACE(c.name);
    ReorderWindow window(c.count, c.size);
    std::vector<int64_t> pending;
    std::vector<bool> complete(static_cast<size_t>(c.count), false);
    int64_t claimed = 0;
    int64_t delivered = 0;
    for (int steps = 0; delivered < c.count; ++steps) {
        ASSERT_LT(steps, 10 * c.count + 10) << "no progress";
        for (int64_t p; (p = window.try_claim()) >= 0;) {
            ASSERT_EQ(p, claimed++);
            pending.push_back(p);
        }
        /* Never more than size beyond the first position not yet shown. */
        ASSERT_LE(claimed - delivered, static_cast<int64_t>(c.size));
        ASSERT_FALSE(pending.empty());
        auto chosen = pending.begin();
        if (c.pick == Pick::NEWEST || (c.pick == Pick::OLDEST_LAST && pending.size() > 1))
            chosen = pending.end() - 1;
        const int64_t position = *chosen;
        pending.erase(chosen);
        window.complete(position);
        complete[static_cast<size_t>(position)] = true;
        for (int64_t p; (p = window.try_next_in_order()) >= 0;) {
            ASSERT_EQ(p, delivered++);
            window.release();
        }
        /* Delivered exactly the complete prefix: nothing held back, nothing early. */
        const int64_t prefix = std::find(complete.begin(), complete.end(), false) - complete.begin();
        ASSERT_EQ(delivered, prefix);
    }
    EXPECT_EQ(window.try_claim(), -1);
    EXPECT_EQ(window.try_next_in_order(), -1);
}

TEST(ReorderWindow, DeliversInOrderAsSoonAsThePrefixIsComplete)
{
    const OrderCase cases[] = {
        {"completed in order", 10, 3, Pick::OLDEST},
        {"newest first", 10, 3, Pick::NEWEST},
        {"oldest held back until the window is full", 12, 4, Pick::OLDEST_LAST},
        {"window of one", 5, 1, Pick::NEWEST},
        {"window larger than the list", 3, 16, Pick::NEWEST},
        {"one item", 1, 8, Pick::OLDEST},
    };
    for (const OrderCase &c : cases)
        run_case(c);
}

TEST(ReorderWindow, EndAndCloseStopBothSides)
{
    struct Case {
        const char *name;
        bool close; /* else end_after(2) */
        std::vector<int64_t> delivered;
        bool position_3_wanted;
    };
    const Case cases[] = {
        {"daemon gone at position 2", false, {0, 1, 2}, false},
        {"closed", true, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReorderWindow window(10, 8);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(window.try_claim(), i);
        EXPECT_TRUE(window.wanted(3));
        for (int i = 4; i >= 0; --i)
            window.complete(i);
        if (c.close)
            window.close();
        else
            window.end_after(2);
        EXPECT_EQ(window.wanted(3), c.position_3_wanted);
        EXPECT_EQ(window.try_claim(), -1);
        std::vector<int64_t> delivered;
        for (int64_t p; (p = window.try_next_in_order()) >= 0; window.release())
            delivered.push_back(p);
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(window.next_in_order(), -1); /* does not wait */
    }
}

TEST(ReorderWindow, ThreadsCompletingAtRandomKeepTheOrderAndTheBound)
{
    constexpr int64_t COUNT = 2000;
    constexpr size_t SIZE = 6;
    ReorderWindow window(COUNT, SIZE);
    std::atomic<int64_t> released{0};
    std::atomic<bool> beyond_bound{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int64_t p; (p = window.claim()) >= 0;) {
                if (p >= released.load() + static_cast<int64_t>(SIZE))
                    beyond_bound = true;
                if (random() % 4 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
                window.complete(p);
            }
        });
    }
    int64_t expected = 0;
    for (int64_t p; (p = window.next_in_order()) >= 0; ++expected) {
        ASSERT_EQ(p, expected);
        released = p + 1;
        window.release();
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(expected, COUNT);
    EXPECT_FALSE(beyond_bound);
}

} // namespace
