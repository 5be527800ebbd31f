#include "UpdateCheck.h"

#include <utility>

#include <QMetaObject>
#include <QPointer>
#include <QUrl>

namespace velmora::update {

QString versionFileUrl() {
    QUrl url(QStringLiteral(VELMORA_UPDATE_HOST));
    url.setPath(QLatin1StringView(kVersionFilePath));
    return url.toString(QUrl::FullyEncoded);
}

std::optional<Announcement> check(update::HttpReader& reader, const QString& url,
                                  std::stop_token stop) {
    const std::optional<QByteArray> body = reader.get(url, std::move(stop));
    if (!body) return std::nullopt;
    return announcementFor(*body);
}

UpdateCheck::UpdateCheck(std::unique_ptr<update::HttpReader> reader, QObject* window,
                         std::function<void(const Announcement&)> show) {
    // Taken here, on the UI thread. The receiver outlives the thread; the window may not, so the
    // queued call looks at the guard before it touches anything.
    QPointer<QObject> guard(window);
    // The reader, and whatever it holds of the network, goes with this function, on that thread,
    // after the announcement was queued.
    thread_ = std::jthread([reader = std::move(reader), url = versionFileUrl(), this,
                            guard = std::move(guard),
                            show = std::move(show)](std::stop_token stop) mutable {
        std::optional<Announcement> announcement = check(*reader, url, stop);
        if (!announcement || stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            &receiver_,
            [guard = std::move(guard), show = std::move(show),
             announcement = std::move(*announcement)] {
                if (guard) show(announcement);
            },
            Qt::QueuedConnection);
    });
}

// std::jthread asks the thread to stop, which cancels the request, and joins it.
UpdateCheck::~UpdateCheck() = default;

void present(const Announcement& announcement, platform::MessageBoxes& messages,
             platform::UrlOpener& opener) {
    messages.inform(announcement.title, announcement.text,
                    [&opener, address = announcement.address] {
                        if (address) opener.open(*address);
                    });
}

}  // namespace velmora::update
