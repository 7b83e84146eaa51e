// arcscan's read-ahead: the thread that announces the next files' starts to
// a slow device. Its effect on the device is not seen here; what is: it
// stops announcing once the files come from the cache, and it never holds
// up the end of a run.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "readahead.h"
#include "test_support.h"

namespace {

using namespace testing_support;

// Files just written are in the cache: after 32 of them in a row the thread
// gives up, and Add no longer keeps the names (it returns 0 for any).
TEST(ReadAheadTest, AWarmCollectionIsAnnouncedNoLonger) {
    TempDir dir;
    scan::ReadAhead readAhead;
    constexpr std::size_t kFiles = 40;
    for (std::size_t i = 0; i < kFiles; ++i) {
        const std::string path = dir.Write("F" + std::to_string(i), "x");
        readAhead.Add(path);
    }
    const std::string more = dir.Write("MORE", "x");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t index = 1;
    while ((index = readAhead.Add(more)) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(index, 0u) << "still announcing after every file was found in the cache";
}

// A collection warm at its start and cold further on: once it has given up,
// the thread looks at a file now and then, and announces again from the
// first it finds not in the cache (a missing file never is).
TEST(ReadAheadTest, AColdStretchAfterAWarmStartIsAnnouncedAgain) {
    TempDir dir;
    scan::ReadAhead readAhead;
    const std::string warm = dir.Write("WARM", "x");
    for (int i = 0; i < 40; ++i) readAhead.Add(warm);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t index = 1;
    while ((index = readAhead.Add(warm)) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(index, 0u) << "never gave up on files found in the cache";
    // Warm files still: it stays given up however many come.
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(readAhead.Add(warm), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(readAhead.Add(warm), 0u);

    const std::string cold = dir.path() + "/MISSING";
    std::size_t added = 0;
    while ((index = readAhead.Add(cold)) == 0 && std::chrono::steady_clock::now() < deadline) {
        if (++added % 1024 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(index, 0u) << "still given up in a cold stretch";
    // Announcing again: each file added has an index of its own.
    EXPECT_EQ(readAhead.Add(cold), index + 1);
}

// A run that ends with names still to announce (missing files, which are
// never in the cache) ends at once: the thread stops with it.
TEST(ReadAheadTest, TheEndOfARunStopsTheThread) {
    TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    {
        scan::ReadAhead readAhead(4);
        for (int i = 0; i < 1000; ++i) readAhead.Add(dir.path() + "/MISSING" + std::to_string(i));
        readAhead.Reached(1);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
