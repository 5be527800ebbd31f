/*
 * Sends one notice to the desktop over D-Bus and turns the outcome into a single yes or no for the
 * caller. Both paths, no bus and an answered call, report through the event loop and are tied to
 * `context`, so `done` is dropped if that object is destroyed first.
 */
#include "DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "base/Log.h"

namespace velmora::platform {

void DesktopNotifications::notify(const QString& summary, const QString& body, int ms,
                                  QObject* context, std::function<void(bool shown)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCInfo(log::platform, "no session bus for the desktop's notices");
        // Queued, so that `done` does not run before notify() has returned, just as with a real
        // answer.
        QMetaObject::invokeMethod(
            context, [done] { done(false); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()},
        {QStringLiteral("category"), QStringLiteral("device")},
    };
    // Order and D-Bus types must match Notify's signature: a plain 0 would go out as a signed int.
    // Id 0 replaces no earlier notice, and the empty list offers no actions.
    call << QStringLiteral("录音机") << uint(0) << QStringLiteral("velmora") << summary << body
         << QStringList() << hints << ms;
    // No answer within kAnswerMs finishes the watcher with an error, hence done(false).
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done](QDBusPendingCallWatcher*) {
                         const QDBusPendingReply<uint> reply = *watcher;
                         // Deferred, because the watcher is still emitting `finished` here.
                         watcher->deleteLater();
                         if (reply.isError())
                             qCInfo(log::platform, "the desktop shows no notice: %s",
                                    qUtf8Printable(reply.error().message()));
                         done(!reply.isError());
                     });
}

}  // namespace velmora::platform
