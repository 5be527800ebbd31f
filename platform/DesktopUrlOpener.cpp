#include "DesktopUrlOpener.h"

#include <QDesktopServices>

#include "base/Log.h"

namespace velmora::platform {

std::optional<QUrl> webAddress(const QString& text) {
    // Tolerant, as browsers are: stray spaces or quotes in the path are percent-encoded.
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    // QUrl keeps schemes in lower case, so "HTTP:" arrives here as "http".
    const QString scheme = url.scheme();
    if (scheme != u"http" && scheme != u"https") return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    return url;
}

bool DesktopUrlOpener::open(const QString& text) {
    const std::optional<QUrl> url = webAddress(text);
    // The text comes from the network: it goes to the log percent-encoded, and cut short.
    if (!url) {
        qCWarning(log::platform, "not opened, as it names no web address: %s",
                  QUrl::toPercentEncoding(text.left(200), " :/").constData());
        return false;
    }
    if (QDesktopServices::openUrl(*url)) return true;
    qCWarning(log::platform, "the desktop did not open %s", url->toEncoded().left(400).constData());
    return false;
}

}  // namespace velmora::platform
