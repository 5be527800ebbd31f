#pragma once

// A temporary folder that stays where a case failed, so that what the case wrote can be looked
// at: a QTemporaryDir that is not removed when the case destroying it has failed, or, for one
// that outlives the cases (a member of the test object), when the program's run failed
// (VELMORA_TEST_MAIN and the like tell it so). It says where it stays. The harness
// (tests/support/isolated.sh) keeps a failed test's whole folder and names it; these folders are
// in it, or say where they are when they are elsewhere.

#include <cstdio>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace velmora::test {

// Whether a case of this program has failed, once the run is over.
inline bool& runFailed() {
    static bool failed = false;
    return failed;
}

class TemporaryDir : public QTemporaryDir {
  public:
    using QTemporaryDir::QTemporaryDir;
    ~TemporaryDir() {
        if (isValid() && (QTest::currentTestFailed() || runFailed())) {
            setAutoRemove(false);
            std::fprintf(stderr, "kept the temporary folder %s\n",
                         QFile::encodeName(path()).constData());
        }
    }
    TemporaryDir(const TemporaryDir&) = delete;
    TemporaryDir& operator=(const TemporaryDir&) = delete;
};

}  // namespace velmora::test
