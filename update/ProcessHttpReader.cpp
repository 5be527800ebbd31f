/*
 * Runs each GET in a helper process and returns what it wrote to standard output. get() waits in a
 * local event loop, gathering output as it arrives, until the helper exits or fails to start. A
 * stop request or an oversized body kills the helper, and the result is then nothing.
 */
#include "ProcessHttpReader.h"

#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>

#include "QtHttpReader.h"

namespace velmora::update {

ProcessHttpReader::ProcessHttpReader(QString helper, std::chrono::milliseconds connectTimeout,
                                     std::chrono::milliseconds totalTimeout)
    : helper_(std::move(helper)), connectTimeout_(connectTimeout), totalTimeout_(totalTimeout) {}

QString ProcessHttpReader::installedHelper() {
    return QCoreApplication::applicationDirPath() +
           QStringLiteral("/" VELMORA_FETCH_FROM_BIN "/velmora-fetch");
}

std::optional<QByteArray> ProcessHttpReader::get(const QString& url, std::stop_token stop) {
    if (stop.stop_requested()) return std::nullopt;
    // First: on a thread that Qt did not start, the loop brings the event dispatcher that the
    // process needs.
    QEventLoop loop;
    QProcess helper;
    helper.setProgram(helper_);
    helper.setArguments(
        {url, QString::number(connectTimeout_.count()), QString::number(totalTimeout_.count())});
    helper.setStandardInputFile(QProcess::nullDevice());
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    QByteArray body;
    bool tooLarge = false;
    const auto keep = [&] {
        body += helper.readAllStandardOutput();
        // A body of exactly kMaxBodySize bytes still passes; tooLarge keeps later output from
        // repeating the kill.
        if (std::size_t(body.size()) > QtHttpReader::kMaxBodySize && !tooLarge) {
            tooLarge = true;
            helper.kill();
        }
    };
    QObject::connect(&helper, &QProcess::readyReadStandardOutput, &loop, keep);
    QObject::connect(&helper, &QProcess::finished, &loop, &QEventLoop::quit);
    // A helper that never started emits no finished signal, so this has to end the loop.
    QObject::connect(&helper, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) loop.quit();
    });
    helper.start();
    {
        // Asked from any thread, the kill runs here, in the loop, which then waits for the exit.
        const std::stop_callback onStop(stop, [&helper] {
            QMetaObject::invokeMethod(&helper, &QProcess::kill, Qt::QueuedConnection);
        });
        // If start() failed at once, quit() has already run, to no effect on a loop not yet
        // running, and exec() would wait forever.
        if (helper.state() != QProcess::NotRunning) loop.exec();
    }
    // Takes output still unread when the loop ended, which may itself exceed the limit.
    keep();
    if (stop.stop_requested() || tooLarge || helper.exitStatus() != QProcess::NormalExit ||
        helper.exitCode() != 0 || helper.error() == QProcess::FailedToStart)
        return std::nullopt;
    return body;
}

}  // namespace velmora::update
