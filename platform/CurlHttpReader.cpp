#include "CurlHttpReader.h"

#include <memory>

#include <curl/curl.h>
#include <QUrl>

namespace velmora::platform {

namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct MultiCleanup {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

// The easy handle's place in the multi handle, given up before either is cleaned up.
class Attached {
  public:
    Attached(CURLM* multi, CURL* easy)
        : multi_(multi), easy_(easy), ok_(curl_multi_add_handle(multi, easy) == CURLM_OK) {}
    ~Attached() {
        if (ok_) curl_multi_remove_handle(multi_, easy_);
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    explicit operator bool() const { return ok_; }

  private:
    CURLM* multi_;
    CURL* easy_;
    bool ok_;
};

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

// Non-zero aborts the transfer: that is how a stop request ends a request under way.
int progress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(userdata)->stop_requested() ? 1 : 0;
}

bool initialisesOnAnyThread() {
    return (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_THREADSAFE) != 0;
}

}  // namespace

CurlLibrary::CurlLibrary()
    : initialised_(!initialisesOnAnyThread() && curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {
}

CurlLibrary::~CurlLibrary() {
    if (initialised_) curl_global_cleanup();
}

CurlHttpReader::CurlHttpReader(std::chrono::milliseconds connectTimeout,
                               std::chrono::milliseconds totalTimeout)
    : connectTimeout_(connectTimeout), totalTimeout_(totalTimeout) {}

CurlHttpReader::~CurlHttpReader() {
    if (initialised_) curl_global_cleanup();
}

std::optional<QByteArray> CurlHttpReader::get(const QString& url, std::stop_token stop) {
    const QUrl parsed(url);
    if (!parsed.isValid()) return std::nullopt;
    const QByteArray encoded = parsed.toEncoded();

    // Counted by libcurl, so this pairs with the destructor's cleanup whatever else holds it.
    if (!initialised_ && initialisesOnAnyThread()) {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
        initialised_ = true;
    }

    EasyHandle curl(curl_easy_init());
    MultiHandle multi(curl_multi_init());
    if (!curl || !multi) return std::nullopt;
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
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progress) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop) == CURLE_OK;
    if (!configured) return std::nullopt;

    const Attached attached(multi.get(), h);
    if (!attached) return std::nullopt;
    // While nothing arrives libcurl looks at the progress callback about once a second; a stop
    // request wakes the wait below, so the callback sees it at once.
    const std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return std::nullopt;
        // Also covers a stop while libcurl is in a state that does not report progress.
        if (stop.stop_requested()) return std::nullopt;
        if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK)
            return std::nullopt;
    }
    int queued = 0;
    const CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
    if (!message || message->msg != CURLMSG_DONE || message->data.result != CURLE_OK ||
        body.tooLarge)
        return std::nullopt;
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return std::nullopt;
    if (status < 200 || status > 299) return std::nullopt;
    return body.bytes;
}

}  // namespace velmora::platform
