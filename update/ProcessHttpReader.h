#pragma once

#include <chrono>

#include <QString>

#include "HttpReader.h"

namespace velmora::update {

// Fetches through velmora-fetch, a process of its own for each request, so that the network
// library and what it brings (Kerberos, proxy configuration, TLS for https) never load into the
// window's process: linked into it, they added a tenth to its start-up and resident memory. The
// helper applies the time-outs, redirect and size limits; a stop request kills it at once.
class ProcessHttpReader : public HttpReader {
  public:
    explicit ProcessHttpReader(QString helper,
                               std::chrono::milliseconds connectTimeout = std::chrono::seconds(10),
                               std::chrono::milliseconds totalTimeout = std::chrono::seconds(30));

    // velmora-fetch where it is installed relative to the running program.
    static QString installedHelper();

    std::optional<QByteArray> get(const QString& url, std::stop_token stop = {}) override;

  private:
    QString helper_;
    std::chrono::milliseconds connectTimeout_;
    std::chrono::milliseconds totalTimeout_;
};

}  // namespace velmora::update
