/*
 * Checks that text_width creates its typesetter on the first non-empty measurement, separately in
 * each thread, and that its widths equal those of a full layout. The first test runs in a new
 * thread, since the main thread may already hold a typesetter from another test. The last one
 * forces a measurement during thread exit and expects the process to die.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "comun.hpp"

namespace pintra_text {
namespace {

TEST(TextWidth, EmptyTextIsZeroAndCreatesNoTypesetter) {
    // Each starts at a value the checks below reject, so a result the thread never wrote fails the
    // test.
    bool before = true, after_empty = true, after_text = false;
    float empty = -1, text = 0;
    std::thread t([&] {
        before = measure_ts_exists();
        empty = text_width("", 14);
        after_empty = measure_ts_exists();
        text = text_width("Hola", 14);
        after_text = measure_ts_exists();
    });
    t.join();
    EXPECT_FALSE(before);
    EXPECT_EQ(empty, 0.0F);
    EXPECT_FALSE(after_empty);
    EXPECT_GT(text, 0.0F);
    EXPECT_TRUE(after_text);
}

TEST(TextWidth, MatchesTheLayoutWidthOfTheGivenTypesetter) {
    Typesetter ts = Typesetter::embedded_only();
    LayoutParams p;
    p.size = 13;
    for (const char* s : {"a", "Hola mundo   ", "\u05E9\u05DC\u05D5\u05DD"})
        EXPECT_EQ(text_width_with(ts, s, 13), ts.layout_inner(s, p).width()) << s;
    EXPECT_EQ(text_width_with(ts, "", 13), 0.0F);
}

TEST(TextWidth, EachThreadHasItsOwnTypesetter) {
    const float main_width = text_width("Hola mundo", 14);
    std::vector<float> got(4, 0.0F);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&got, i] {
            // Each thread writes only its own element, so the vector needs no lock; join makes the
            // values visible to the checks.
            for (int k = 0; k < 20; ++k) got[i] = text_width("Hola mundo", 14);
            text_width("hilo " + std::to_string(i), 14);
        });
    for (auto& t : threads) t.join();
    for (float w : got) EXPECT_EQ(w, main_width);
}

// Measures a label from a thread-local object destroyed after the thread's typesetter.
struct LateUser {
    bool armed = false;
    ~LateUser() {
        if (armed) text_width("tarde", 12);
    }
};
thread_local LateUser tl_late;

TEST(TextWidthDeathTest, UseAfterTheThreadTypesetterIsGoneIsFatal) {
    // This style reruns the test binary for the death statement instead of continuing from a bare
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread t([] {
                tl_late.armed = true;  // constructed before the typesetter, so destroyed after it
                text_width("ahora", 12);
            });
            t.join();
        },
        "typesetter del hilo ya fue destruido");
}

}  // namespace
}  // namespace pintra_text
