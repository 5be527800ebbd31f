#include "CurlHttpReader.h"

#include <memory>
#include <optional>

#include <curl/curl.h>
#include <dlfcn.h>
#include <QUrl>
#include <QtGlobal>

namespace velmora::update {

namespace {

// What this reader uses of libcurl. libcurl and the two dozen libraries behind it (TLS, Kerberos,
// LDAP, SSH, IDN...) are loaded by the first request, on the thread making it, rather than by the
// dynamic linker before main: linked, they took a fifth of the time to the mapped window. Once
// loaded, libcurl stays for the rest of the process; OpenSSL cannot be unloaded anyway.
struct Curl {
    decltype(&curl_version_info) version_info;
    decltype(&curl_global_init) global_init;
    decltype(&curl_global_cleanup) global_cleanup;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_wakeup) multi_wakeup;
    decltype(&curl_multi_info_read) multi_info_read;
};

template <typename F>
bool resolve(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

std::optional<Curl> load() {
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        qWarning("velmora: no libcurl, so no update check: %s", ::dlerror());
        return std::nullopt;
    }
    Curl api{};
    const bool resolved = resolve(library, "curl_version_info", api.version_info) &&
                          resolve(library, "curl_global_init", api.global_init) &&
                          resolve(library, "curl_global_cleanup", api.global_cleanup) &&
                          resolve(library, "curl_easy_init", api.easy_init) &&
                          resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
                          resolve(library, "curl_easy_setopt", api.easy_setopt) &&
                          resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
                          resolve(library, "curl_multi_init", api.multi_init) &&
                          resolve(library, "curl_multi_cleanup", api.multi_cleanup) &&
                          resolve(library, "curl_multi_add_handle", api.multi_add_handle) &&
                          resolve(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
                          resolve(library, "curl_multi_perform", api.multi_perform) &&
                          resolve(library, "curl_multi_poll", api.multi_poll) &&
                          resolve(library, "curl_multi_wakeup", api.multi_wakeup) &&
                          resolve(library, "curl_multi_info_read", api.multi_info_read);
    if (!resolved) {
        qWarning("velmora: libcurl too old for the update check: %s", ::dlerror());
        return std::nullopt;
    }
    // Initialised on the update thread while others run, which libcurl allows only when it says
    // it is thread-safe (7.84 and later, built so, as Debian's is).
    if (!(api.version_info(CURLVERSION_NOW)->features & CURL_VERSION_THREADSAFE)) {
        qWarning("velmora: libcurl not thread-safe, so no update check");
        return std::nullopt;
    }
    return api;
}

// libcurl, loaded on the first call from any thread; nullptr when it cannot be used.
const Curl* curl() {
    static const std::optional<Curl> api = load();
    return api ? &*api : nullptr;
}

struct EasyCleanup {
    void operator()(CURL* handle) const { curl()->easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct MultiCleanup {
    void operator()(CURLM* handle) const { curl()->multi_cleanup(handle); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

// The easy handle's place in the multi handle, given up before either is cleaned up.
class Attached {
  public:
    Attached(CURLM* multi, CURL* easy)
        : multi_(multi), easy_(easy), ok_(curl()->multi_add_handle(multi, easy) == CURLM_OK) {}
    ~Attached() {
        if (ok_) curl()->multi_remove_handle(multi_, easy_);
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

}  // namespace

CurlHttpReader::CurlHttpReader(std::chrono::milliseconds connectTimeout,
                               std::chrono::milliseconds totalTimeout)
    : connectTimeout_(connectTimeout), totalTimeout_(totalTimeout) {}

CurlHttpReader::~CurlHttpReader() {
    if (initialised_) curl()->global_cleanup();
}

std::optional<QByteArray> CurlHttpReader::get(const QString& url, std::stop_token stop) {
    const QUrl parsed(url);
    if (!parsed.isValid()) return std::nullopt;
    const QByteArray encoded = parsed.toEncoded();

    const Curl* api = curl();
    if (!api) return std::nullopt;
    // Counted by libcurl, so this pairs with the destructor's cleanup whatever else holds it.
    if (!initialised_) {
        if (api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
        initialised_ = true;
    }

    EasyHandle easy(api->easy_init());
    MultiHandle multi(api->multi_init());
    if (!easy || !multi) return std::nullopt;
    CURL* h = easy.get();
    const auto set = api->easy_setopt;
    Body body;
    // No proxy option is set, so libcurl takes the proxy from http_proxy, https_proxy, no_proxy.
    const bool configured =
        set(h, CURLOPT_URL, encoded.constData()) == CURLE_OK &&
        set(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        set(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        set(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
        set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout_.count())) == CURLE_OK &&
        set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(totalTimeout_.count())) == CURLE_OK &&
        // Time-outs without SIGALRM, which would hit whichever thread the signal lands on.
        set(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodySize)) == CURLE_OK &&
        set(h, CURLOPT_WRITEFUNCTION, &keep) == CURLE_OK &&
        set(h, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
        set(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
        set(h, CURLOPT_XFERINFOFUNCTION, &progress) == CURLE_OK &&
        set(h, CURLOPT_XFERINFODATA, &stop) == CURLE_OK;
    if (!configured) return std::nullopt;

    const Attached attached(multi.get(), h);
    if (!attached) return std::nullopt;
    // While nothing arrives libcurl looks at the progress callback about once a second; a stop
    // request wakes the wait below, so the callback sees it at once.
    const std::stop_callback wake(stop, [api, m = multi.get()] { api->multi_wakeup(m); });
    int running = 1;
    while (running > 0) {
        if (api->multi_perform(multi.get(), &running) != CURLM_OK) return std::nullopt;
        // Also covers a stop while libcurl is in a state that does not report progress.
        if (stop.stop_requested()) return std::nullopt;
        if (running > 0 && api->multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK)
            return std::nullopt;
    }
    int queued = 0;
    const CURLMsg* message = api->multi_info_read(multi.get(), &queued);
    if (!message || message->msg != CURLMSG_DONE || message->data.result != CURLE_OK ||
        body.tooLarge)
        return std::nullopt;
    long status = 0;
    if (api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return std::nullopt;
    if (status < 200 || status > 299) return std::nullopt;
    return body.bytes;
}

}  // namespace velmora::update
