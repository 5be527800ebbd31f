#pragma once

#include "HttpReader.h"

namespace velmora::platform {

class CurlHttpReader : public HttpReader {
public:
    std::optional<QByteArray> get(const QString& url) override;
};

}  // namespace velmora::platform
