#pragma once

#include <chrono>
#include <cstddef>

#include "HttpReader.h"

namespace velmora::update {

// GET over Qt's network access, on the calling thread (which runs an event loop of its own for
// the request). Follows at most 5 redirects, to http and https only and never from https down to
// http; honours the proxy environment variables. A status other than 2xx, a time-out, a body over
// kMaxBodySize or a stop request is a failure. Plain http loads no TLS library; only an https
// address or redirect does.
class QtHttpReader : public HttpReader {
  public:
    static constexpr std::size_t kMaxBodySize = 64 * 1024;
    static constexpr int kMaxRedirects = 5;

    explicit QtHttpReader(std::chrono::milliseconds connectTimeout = std::chrono::seconds(10),
                          std::chrono::milliseconds totalTimeout = std::chrono::seconds(30));

    std::optional<QByteArray> get(const QString& url, std::stop_token stop = {}) override;

  private:
    std::chrono::milliseconds connectTimeout_;
    std::chrono::milliseconds totalTimeout_;
};

}  // namespace velmora::update
