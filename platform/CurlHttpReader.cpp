#include "CurlHttpReader.h"

#include <memory>

#include <curl/curl.h>
#include <QUrl>

namespace velmora::platform {

namespace {

struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct Body {
    QByteArray bytes;
    bool tooLarge = false;
};

// Keeps at most kMaxBodySize bytes; answering less than was offered makes libcurl stop reading.
std::size_t keep(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto* body = static_cast<Body*>(userdata);
    const std::size_t length = size * count;
    if (length > CurlHttpReader::kMaxBodySize - static_cast<std::size_t>(body->bytes.size())) {
        body->tooLarge = true;
        return 0;
    }
    body->bytes.append(data, static_cast<qsizetype>(length));
    return length;
}

}  // namespace

bool initHttp() { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

CurlHttpReader::CurlHttpReader(std::chrono::milliseconds connectTimeout,
                               std::chrono::milliseconds totalTimeout)
    : connectTimeout_(connectTimeout), totalTimeout_(totalTimeout) {}

std::optional<QByteArray> CurlHttpReader::get(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid()) return std::nullopt;
    const QByteArray encoded = parsed.toEncoded();

    CurlHandle curl(curl_easy_init());
    if (!curl) return std::nullopt;
    CURL* h = curl.get();
    Body body;
    // No proxy option is set, so libcurl takes the proxy from http_proxy, https_proxy, no_proxy.
    const bool configured =
        curl_easy_setopt(h, CURLOPT_URL, encoded.constData()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(connectTimeout_.count())) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(totalTimeout_.count())) ==
            CURLE_OK &&
        // Time-outs without SIGALRM, which would hit whichever thread the signal lands on.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodySize)) ==
            CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keep) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK;
    if (!configured) return std::nullopt;

    if (curl_easy_perform(h) != CURLE_OK || body.tooLarge) return std::nullopt;
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return std::nullopt;
    if (status < 200 || status > 299) return std::nullopt;
    return body.bytes;
}

}  // namespace velmora::platform
