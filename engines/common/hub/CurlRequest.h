#pragma once

// One HTTP GET through libcurl, with the response headers collected. Internal
// to the hub client.

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>

namespace qm::hub {

class CurlRequest {
public:
    struct Options {
        long connectTimeoutSeconds = 15;
        long stallTimeoutSeconds = 30;
        std::string bearerToken;
        std::string range; // "N-" for a resumed download; empty: the whole body
    };
    // Receives body bytes of the final response; returning false aborts the
    // transfer (CURLE_WRITE_ERROR).
    using BodySink = std::function<bool(const char* data, size_t size)>;

    CurlRequest(std::string url, Options options);

    // Runs the request; returns curl's result. The status and headers are those
    // of the final response; `firstHeaders` keeps the headers of the first one
    // (the hub's own answer before a CDN redirect).
    CURLcode perform(const BodySink& sink, std::stop_token stop);

    // The final response's status; during perform() the status of the response
    // being received.
    long status() const { return status_; }
    const std::string& errorText() const { return errorText_; }
    // Header value by lower-case name, or "" when absent.
    std::string header(const std::string& lowerName) const;
    std::string firstHeader(const std::string& lowerName) const;

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    struct EasyDeleter {
        void operator()(CURL* c) const { curl_easy_cleanup(c); }
    };
    struct ListDeleter {
        void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };

    std::string url_;
    Options options_;
    std::unique_ptr<CURL, EasyDeleter> easy_;
    std::unique_ptr<curl_slist, ListDeleter> headerList_;
    const BodySink* sink_ = nullptr;
    std::stop_token stop_;
    long status_ = 0;
    int responses_ = 0;
    std::map<std::string, std::string> headers_;
    std::map<std::string, std::string> firstHeaders_;
    std::string errorText_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
};

} // namespace qm::hub
