#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace velmora::platform {

// Fetches the whole body of an HTTP URL, or nothing when the request fails.
class HttpReader {
  public:
    virtual ~HttpReader() = default;
    virtual std::optional<QByteArray> get(const QString& url) = 0;
};

}  // namespace velmora::platform
