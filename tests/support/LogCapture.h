#pragma once

// What the program logs in one category, caught for a test while it runs: from any thread, and
// still printed as before.

#include <mutex>

#include <QElapsedTimer>
#include <QStringList>
#include <QTest>
#include <QtGlobal>

namespace velmora::test {

class LogCapture {
  public:
    // Catches what is logged in `category` (as "velmora.audio.capture") for the life of the
    // capture.
    explicit LogCapture(const char* category) : category_(category) {
        std::lock_guard lock(mutex());
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        std::lock_guard lock(mutex());
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList messages() const {
        std::lock_guard lock(mutex());
        return messages_;
    }
    // The first message caught that holds `part`, waiting up to `ms` for it; empty when none.
    QString waitFor(const QString& part, int ms = 3000) const {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            for (const QString& message : messages())
                if (message.contains(part)) return message;
            if (clock.elapsed() > ms) return {};
            QTest::qWait(20);
        }
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        QtMessageHandler previous = nullptr;
        {
            std::lock_guard lock(mutex());
            LogCapture* capture = current();
            if (!capture) return;
            previous = capture->previous_;
            if (context.category && qstrcmp(context.category, capture->category_) == 0)
                capture->messages_ << text;
        }
        if (previous) previous(type, context, text);
    }

    const char* category_;
    QtMessageHandler previous_ = nullptr;
    QStringList messages_;
};

}  // namespace velmora::test
