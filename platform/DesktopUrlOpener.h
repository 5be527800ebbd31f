#pragma once

#include <optional>

#include <QUrl>

#include "UrlOpener.h"

namespace velmora::platform {

// The web address a text names: an absolute http or https URL with a host, once white space
// around it is dropped. Anything else (file:, javascript:, data:, a bare path, another scheme
// that could start a local program) names none.
std::optional<QUrl> webAddress(const QString& text);

// Opens web addresses in the user's default browser through the desktop, never through a shell.
class DesktopUrlOpener : public UrlOpener {
  public:
    // False, opening nothing, with a line in the log, when the text names no web address or the
    // desktop refused it.
    bool open(const QString& text) override;
};

}  // namespace velmora::platform
