// One GET with libcurl, as a module that bench/http_memory.sh's driver loads and unloads.

#include <memory>

#include <curl/curl.h>

namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

std::size_t count(char*, std::size_t size, std::size_t items, void* total) {
    *static_cast<long*>(total) += static_cast<long>(size * items);
    return size * items;
}

}  // namespace

// The number of body bytes, or -1 when the request failed.
extern "C" __attribute__((visibility("default"))) long velmora_bench_fetch(const char* url) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return -1;
    long total = 0;
    CURLcode result = CURLE_FAILED_INIT;
    {
        const std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
        if (easy) {
            curl_easy_setopt(easy.get(), CURLOPT_URL, url);
            curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &count);
            curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &total);
            result = curl_easy_perform(easy.get());
        }
    }
    curl_global_cleanup();
    return result == CURLE_OK ? total : -1;
}
