#pragma once

// The main() of a Qt Test program, as QTEST_MAIN and QTEST_GUILESS_MAIN make it, which also tells
// the program's TemporaryDir folders whether the run failed before the test object, and with it
// any folder it holds, goes. VELMORA_TEST_MAIN_WITH runs `prepare` first, while the process has a
// single thread (joining a mount namespace needs that).

#include <QTest>

#include "support/TemporaryDir.h"

#if defined(QT_WIDGETS_LIB)
#include <QApplication>
#define VELMORA_TEST_APPLICATION QApplication
#elif defined(QT_GUI_LIB)
#include <QGuiApplication>
#define VELMORA_TEST_APPLICATION QGuiApplication
#else
#define VELMORA_TEST_APPLICATION QCoreApplication
#endif

#define VELMORA_TEST_MAIN_WITH(AppClass, TestClass, prepare) \
    int main(int argc, char** argv) {                        \
        prepare;                                             \
        QTest::Internal::callInitMain<TestClass>();          \
        AppClass app(argc, argv);                            \
        app.setAttribute(Qt::AA_Use96Dpi, true);             \
        int failures = 0;                                    \
        {                                                    \
            TestClass tc;                                    \
            QTEST_SET_MAIN_SOURCE_PATH                       \
            failures = QTest::qExec(&tc, argc, argv);        \
            velmora::test::runFailed() = failures != 0;      \
        }                                                    \
        return failures;                                     \
    }
#define VELMORA_TEST_MAIN(TestClass) \
    VELMORA_TEST_MAIN_WITH(VELMORA_TEST_APPLICATION, TestClass, (void)0)
#define VELMORA_GUILESS_TEST_MAIN(TestClass) \
    VELMORA_TEST_MAIN_WITH(QCoreApplication, TestClass, (void)0)
