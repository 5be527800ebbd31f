#pragma once

// QTEST_MAIN and QTEST_GUILESS_MAIN with a step of the test's own before anything else:
// `prepare` runs while the process has a single thread (joining a mount namespace needs that).

#include <QTest>

#define VELMORA_TEST_MAIN_WITH(AppClass, TestClass, prepare) \
    int main(int argc, char** argv) {                        \
        prepare;                                             \
        AppClass app(argc, argv);                            \
        app.setAttribute(Qt::AA_Use96Dpi, true);             \
        TestClass tc;                                        \
        QTEST_SET_MAIN_SOURCE_PATH                           \
        return QTest::qExec(&tc, argc, argv);                \
    }
