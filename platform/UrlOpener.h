#pragma once

#include <QString>

namespace velmora::platform {

// Opens a text as a web address in the user's default browser.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QString& text) = 0;
};

}  // namespace velmora::platform
