#include "UpdateCheck.h"

#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>

namespace velmora::update {

QString versionFileUrl() {
    QUrl url(QStringLiteral(VELMORA_UPDATE_HOST));
    url.setPath(QLatin1StringView(kVersionFilePath));
    return url.toString(QUrl::FullyEncoded);
}

std::optional<Announcement> check(platform::HttpReader& reader, const QString& url) {
    const std::optional<QByteArray> body = reader.get(url);
    if (!body) return std::nullopt;
    return announcementFor(*body);
}

void startInBackground(std::unique_ptr<platform::HttpReader> reader, QObject* window,
                       std::function<void(const Announcement&)> show) {
    // Taken here, on the UI thread. The application object lives until the process ends; the
    // window may not, so the queued call looks at the guard before it touches anything.
    QCoreApplication* application = QCoreApplication::instance();
    QPointer<QObject> guard(window);
    // The reader goes with this function, on that thread, after the announcement was queued.
    std::thread([reader = std::move(reader), url = versionFileUrl(), application,
                 guard = std::move(guard), show = std::move(show)]() mutable {
        std::optional<Announcement> announcement = check(*reader, url);
        if (!announcement) return;
        QMetaObject::invokeMethod(
            application,
            [guard = std::move(guard), show = std::move(show),
             announcement = std::move(*announcement)] {
                if (guard) show(announcement);
            },
            Qt::QueuedConnection);
    }).detach();
}

void present(const Announcement& announcement, platform::MessageBoxes& messages,
             platform::UrlOpener& opener) {
    messages.inform(announcement.title, announcement.text,
                    [&opener, address = announcement.address] {
                        if (address) opener.open(*address);
                    });
}

}  // namespace velmora::update
