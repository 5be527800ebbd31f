#pragma once

#include <optional>
#include <stop_token>

#include <QByteArray>
#include <QString>

namespace velmora::update {

// Fetches the whole body of an HTTP URL, or nothing when the request fails or is cancelled.
class HttpReader {
  public:
    virtual ~HttpReader() = default;
    // A stop requested on `stop` ends a request still under way, soon, with nothing.
    virtual std::optional<QByteArray> get(const QString& url, std::stop_token stop = {}) = 0;
};

}  // namespace velmora::update
