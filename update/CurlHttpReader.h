#pragma once

#include <chrono>
#include <cstddef>

#include "HttpReader.h"

namespace velmora::update {

// GET over libcurl, on one thread at a time (one handle per request). Follows at most 5
// redirects, to http and https only; honours the proxy environment variables. A status other
// than 2xx, a time-out, a body over kMaxBodySize or a stop request is a failure. libcurl is
// loaded and initialised by the first request, on its thread; a libcurl that does not say it is
// thread-safe fails every request.
class CurlHttpReader : public HttpReader {
  public:
    static constexpr std::size_t kMaxBodySize = 64 * 1024;
    static constexpr long kMaxRedirects = 5;

    explicit CurlHttpReader(std::chrono::milliseconds connectTimeout = std::chrono::seconds(10),
                            std::chrono::milliseconds totalTimeout = std::chrono::seconds(30));
    // Releases libcurl's process-wide state if get() took it; on the thread that used the reader.
    ~CurlHttpReader() override;
    CurlHttpReader(const CurlHttpReader&) = delete;
    CurlHttpReader& operator=(const CurlHttpReader&) = delete;

    std::optional<QByteArray> get(const QString& url, std::stop_token stop = {}) override;

  private:
    std::chrono::milliseconds connectTimeout_;
    std::chrono::milliseconds totalTimeout_;
    bool initialised_ = false;
};

}  // namespace velmora::update
