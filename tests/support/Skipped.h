#pragma once

// A Qt Test run that skipped any case reports itself skipped to CTest (exit code 77, the tests'
// SKIP_RETURN_CODE) when nothing failed: QSKIP alone counts as a pass there.

#include <QTest>

namespace velmora::test {

inline bool& skippedAny() {
    static bool skipped = false;
    return skipped;
}

constexpr int kSkippedExitCode = 77;

inline int reportSkips(int failures) {
    return failures == 0 && skippedAny() ? kSkippedExitCode : failures;
}

}  // namespace velmora::test

// QSKIP, remembered for the exit code.
#define VELMORA_SKIP(why)                   \
    do {                                    \
        velmora::test::skippedAny() = true; \
        QSKIP(why);                         \
    } while (false)

// QTEST_MAIN and QTEST_GUILESS_MAIN, with the exit code telling a skip. `prepare` runs first,
// while the process has a single thread.
#define VELMORA_TEST_MAIN_WITH(AppClass, TestClass, prepare)              \
    int main(int argc, char** argv) {                                     \
        prepare;                                                          \
        AppClass app(argc, argv);                                         \
        app.setAttribute(Qt::AA_Use96Dpi, true);                          \
        TestClass tc;                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                        \
        return velmora::test::reportSkips(QTest::qExec(&tc, argc, argv)); \
    }
#define VELMORA_GUILESS_TEST_MAIN(TestClass) \
    VELMORA_TEST_MAIN_WITH(QCoreApplication, TestClass, (void)0)
