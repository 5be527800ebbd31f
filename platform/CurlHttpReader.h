#pragma once

#include <chrono>
#include <cstddef>

#include "HttpReader.h"

namespace velmora::platform {

// Initialises libcurl for the whole process. Call once on the main thread, before any other
// thread starts; false when libcurl could not be initialised.
bool initHttp();

// GET over libcurl, safe to use on any thread (one handle per request). Follows at most 5
// redirects, to http and https only; honours the proxy environment variables. A status other
// than 2xx, a time-out or a body over kMaxBodySize is a failure.
class CurlHttpReader : public HttpReader {
  public:
    static constexpr std::size_t kMaxBodySize = 64 * 1024;
    static constexpr long kMaxRedirects = 5;

    explicit CurlHttpReader(std::chrono::milliseconds connectTimeout = std::chrono::seconds(10),
                            std::chrono::milliseconds totalTimeout = std::chrono::seconds(30));

    std::optional<QByteArray> get(const QString& url) override;

  private:
    std::chrono::milliseconds connectTimeout_;
    std::chrono::milliseconds totalTimeout_;
};

}  // namespace velmora::platform
