#include "common/hub/CurlRequest.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace qm::hub {
namespace {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(std::string s) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

} // namespace

CurlRequest::CurlRequest(std::string url, Options options) : url_(std::move(url)), options_(std::move(options)) {
    initCurlOnce();
    easy_.reset(curl_easy_init());
}

CURLcode CurlRequest::perform(const BodySink& sink, std::stop_token stop) {
    if (!easy_) {
        errorText_ = "cannot create a transfer";
        return CURLE_FAILED_INIT;
    }
    CURL* c = easy_.get();
    sink_ = &sink;
    stop_ = stop;
    curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Quillmic/1.0");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options_.stallTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &CurlRequest::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CurlRequest::onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CurlRequest::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    if (!options_.range.empty()) {
        curl_easy_setopt(c, CURLOPT_RANGE, options_.range.c_str());
    }
    if (!options_.bearerToken.empty()) {
        // A custom Authorization header is not forwarded to another host on a
        // redirect.
        headerList_.reset(curl_slist_append(nullptr, ("Authorization: Bearer " + options_.bearerToken).c_str()));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList_.get());
    }
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status_);
    errorText_ = errorBuffer_[0] ? std::string(errorBuffer_) : std::string(curl_easy_strerror(rc));
    sink_ = nullptr;
    return rc;
}

std::string CurlRequest::header(const std::string& lowerName) const {
    const auto it = headers_.find(lowerName);
    return it == headers_.end() ? std::string() : it->second;
}

std::string CurlRequest::firstHeader(const std::string& lowerName) const {
    const auto it = firstHeaders_.find(lowerName);
    return it == firstHeaders_.end() ? std::string() : it->second;
}

size_t CurlRequest::onHeader(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<CurlRequest*>(self);
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response in the redirect chain: the first one's headers stay in
        // firstHeaders_.
        ++r->responses_;
        r->headers_.clear();
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
        r->headers_[name] = trim(line.substr(colon + 1));
        if (r->responses_ == 1) {
            r->firstHeaders_[name] = r->headers_[name];
        }
    }
    return size * count;
}

size_t CurlRequest::onBody(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<CurlRequest*>(self);
    const size_t n = size * count;
    // The sink decides by the final response's status whether the bytes are
    // content or an error page.
    curl_easy_getinfo(r->easy_.get(), CURLINFO_RESPONSE_CODE, &r->status_);
    return (*r->sink_)(data, n) ? n : 0;
}

int CurlRequest::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CurlRequest*>(self)->stop_.stop_requested() ? 1 : 0;
}

} // namespace qm::hub
