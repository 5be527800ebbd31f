#pragma once

#include "UrlOpener.h"

namespace velmora::platform {

class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QString& text) override;
};

}  // namespace velmora::platform
