#include "DesktopUrlOpener.h"

#include <QDesktopServices>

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
    if (!url) return false;
    return QDesktopServices::openUrl(*url);
}

}  // namespace velmora::platform
