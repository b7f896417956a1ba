// The reorder window of the parallel listing: positions come back to the
// printer in order, each as soon as it and all before it are complete; no
// position is handed out more than the window's size beyond the first one
// not yet shown; the bytes of the items ahead of the printer stay within
// the budget (the first item and one larger than the budget go alone); an
// end set by a daemon that has gone, and a close, stop both sides. An
// open-ended window hands out only the positions appended, never more than
// its size ahead of the taker, and stopped claims end it with those claimed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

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

/* A listing driven through a window with a byte budget: the fetching side
 * claims whatever it may and completes its oldest claim each step; the
 * printer shows one item every printer_every steps. */
struct ByteCase {
    const char *name;
    int64_t count;
    size_t slots;
    size_t budget;
    std::function<size_t(int64_t)> bytes_of;
    int printer_every;
    /* the most positions ever claimed and not yet shown */
    int64_t most_ahead;
};

void run_byte_case(const ByteCase &c)
{
    SCOPED_TRACE(c.name);
    ReorderWindow window(c.count, c.slots, c.budget);
    std::deque<int64_t> in_flight;
    std::vector<bool> complete(static_cast<size_t>(c.count), false);
    int64_t claimed = 0;
    int64_t shown = 0;
    int64_t most_ahead = 0;
    size_t held = 0; /* bytes of the complete positions not yet shown */
    for (int step = 1; shown < c.count; ++step) {
        ASSERT_LT(step, 100 * c.count + 100) << "no progress";
        for (int64_t p; (p = window.try_claim()) >= 0;) {
            ASSERT_EQ(p, claimed++);
            in_flight.push_back(p);
        }
        const int64_t ahead = claimed - shown;
        most_ahead = std::max(most_ahead, ahead);
        /* The first position goes out alone: no size is known before it. */
        if (shown == 0 && !complete[0]) {
            ASSERT_EQ(claimed, 1);
        }
        /* A complete item larger than the budget is alone ahead of the
         * printer once it is known: nothing is claimed beside it. */
        if (held > c.budget && claimed < c.count) {
            ASSERT_EQ(window.try_claim(), -2);
        }
        ASSERT_EQ(window.held_bytes(), held);
        if (!in_flight.empty()) {
            const int64_t p = in_flight.front();
            in_flight.pop_front();
            window.complete(p, c.bytes_of(p));
            complete[static_cast<size_t>(p)] = true;
            held += c.bytes_of(p);
        }
        if (step % c.printer_every == 0) {
            const int64_t p = window.try_next_in_order();
            if (p >= 0) {
                ASSERT_EQ(p, shown);
                window.release();
                held -= c.bytes_of(p);
                ++shown;
            }
        }
    }
    EXPECT_EQ(most_ahead, c.most_ahead);
    EXPECT_EQ(window.try_claim(), -1);
    EXPECT_EQ(window.held_bytes(), 0u);
}

TEST(ReorderWindow, HoldsTheItemsBytesToItsBudget)
{
    constexpr size_t KIB = 1024;
    const ByteCase cases[] = {
        /* Small items: the slots are the bound, as without a budget. */
        {"small items, fast printer", 40, 16, 32 * KIB, [](int64_t) { return size_t{100}; }, 1, 16},
        {"small items, slow printer", 40, 16, 32 * KIB, [](int64_t) { return size_t{100}; }, 5, 16},
        /* Items of a quarter of the budget, each counted twice while it is
         * decoded: two held and one in flight, or two in flight. */
        {"large items, slow printer", 40, 16, 32 * KIB, [](int64_t) { return 8 * KIB; }, 5, 3},
        {"large items, fast printer", 40, 16, 32 * KIB, [](int64_t) { return 8 * KIB; }, 1, 2},
        /* Items larger than the budget: one at a time, and each is shown. */
        {"every item over the budget", 10, 16, 32 * KIB, [](int64_t) { return 40 * KIB; }, 3, 1},
        {"one item over the budget amid small ones", 60, 8, 32 * KIB,
         [](int64_t p) { return p == 20 ? 40 * KIB : size_t{100}; }, 2, 8},
        /* Items growing past what was known: those in flight complete, and
         * then nothing more is claimed while they are held. */
        {"small items, then large ones", 40, 16, 32 * KIB,
         [](int64_t p) { return p < 10 ? size_t{100} : 12 * KIB; }, 4, 16},
    };
    for (const ByteCase &c : cases)
        run_byte_case(c);
}

TEST(ReorderWindow, WithoutBudgetTheBytesDoNotMatter)
{
    ReorderWindow window(10, 4);
    for (int64_t p = 0; p < 4; ++p)
        ASSERT_EQ(window.try_claim(), p);
    window.complete(0, SIZE_MAX / 2);
    EXPECT_EQ(window.try_claim(), -2); /* the slots are full */
    ASSERT_EQ(window.try_next_in_order(), 0);
    window.release();
    EXPECT_EQ(window.try_claim(), 4);
    EXPECT_EQ(window.held_bytes(), 0u);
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

TEST(ReorderWindow, OpenEndedHandsOutWhatIsAppendedAndStopsAtTheClaimed)
{
    ReorderWindow window(ReorderWindow::OPEN_ENDED, 3);
    EXPECT_EQ(window.try_claim(), -2); /* waits for its first position */
    EXPECT_EQ(window.try_next_in_order(), -1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(window.has_room());
        ASSERT_TRUE(window.append());
    }
    EXPECT_FALSE(window.has_room());
    EXPECT_FALSE(window.append()); /* three ahead of the taker */
    EXPECT_EQ(window.try_claim(), 0);
    EXPECT_EQ(window.try_claim(), 1);
    window.complete(1);
    EXPECT_EQ(window.try_next_in_order(), -2); /* 0 is still in flight */
    window.complete(0);
    EXPECT_EQ(window.try_next_in_order(), 0);
    window.release();
    EXPECT_TRUE(window.has_room());
    window.stop_claims(); /* 2 was appended, never claimed */
    EXPECT_EQ(window.try_claim(), -1);
    EXPECT_FALSE(window.append());
    EXPECT_EQ(window.next_in_order(), 1);
    window.release();
    EXPECT_EQ(window.next_in_order(), -1); /* does not wait for 2 */

    ReorderWindow fixed(10, 4); /* a window of a fixed count takes no position */
    EXPECT_FALSE(fixed.append());
    EXPECT_EQ(fixed.try_claim(), 0);
    fixed.stop_claims();
    EXPECT_EQ(fixed.try_claim(), -1);
    fixed.complete(0);
    EXPECT_EQ(fixed.next_in_order(), 0);
    fixed.release();
    EXPECT_EQ(fixed.next_in_order(), -1);
}

TEST(ReorderWindow, OpenEndedWakesWaitingClaimersForEachPositionAndAtTheStop)
{
    constexpr int64_t COUNT = 2000;
    constexpr size_t SIZE = 6;
    ReorderWindow window(ReorderWindow::OPEN_ENDED, SIZE);
    std::atomic<int64_t> claims{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int64_t p; (p = window.claim()) >= 0; ++claims)
                window.complete(p);
        });
    }
    int64_t taken = 0;
    for (int64_t appended = 0; appended < COUNT; ++appended) {
        while (!window.has_room()) {
            ASSERT_EQ(window.next_in_order(), taken++);
            window.release();
        }
        ASSERT_TRUE(window.append());
    }
    while (taken < COUNT) {
        ASSERT_EQ(window.next_in_order(), taken++);
        window.release();
    }
    /* Every claimer waits for a position that never comes: the stop ends them. */
    window.stop_claims();
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(claims.load(), COUNT);
    EXPECT_EQ(window.next_in_order(), -1);
}

/* Whether the thread tid of this process sleeps (state S: here, waiting on
 * the window's condition). */
bool sleeps(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end_of_name = line.rfind(')');
    return end_of_name != std::string::npos && line.compare(end_of_name + 1, 3, " S ") == 0;
}

/* Two claimers wait for the one slot; the one that takes the last position
 * must wake the other, which then learns that nothing is left (-1): no
 * slot will ever be freed for it. */
TEST(ReorderWindow, TheLastClaimWakesEveryWaitingClaimer)
{
    ReorderWindow window(2, 1);
    ASSERT_EQ(window.try_claim(), 0);
    std::atomic<pid_t> tids[2] = {0, 0};
    std::atomic<int> done{0};
    int64_t claimed[2] = {-3, -3};
    std::vector<std::thread> claimers;
    for (int i = 0; i < 2; ++i) {
        claimers.emplace_back([&, i] {
            tids[i] = gettid();
            claimed[i] = window.claim();
            ++done;
        });
    }
    /* Both wait before the slot is freed, whatever the scheduling. */
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(tids[0] && tids[1] && sleeps(tids[0]) && sleeps(tids[1])) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    window.complete(0);
    ASSERT_EQ(window.next_in_order(), 0);
    window.release();
    /* Both return; a claimer left waiting is freed by close after the bound
     * and fails the test. */
    while (done < 2 && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool all_returned = done == 2;
    window.close();
    for (std::thread &claimer : claimers)
        claimer.join();
    EXPECT_TRUE(all_returned) << "a claimer still waited after the last position was handed out";
    std::vector<int64_t> got = {claimed[0], claimed[1]};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int64_t>{-1, 1}));
}

} // namespace
