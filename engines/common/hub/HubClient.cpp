#include "common/hub/HubClient.h"

#include "common/FormatError.h"
#include "common/JsonFile.h"
#include "common/hub/CurlRequest.h"
#include "common/hub/FileDigest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include <unistd.h>

namespace qm::hub {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDefaultEndpoint = "https://huggingface.co";
constexpr size_t kMaxErrorBody = 4096;

std::string percentEncode(const std::string& s, bool keepSlash) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// ETags arrive quoted and sometimes weak: W/"abc".
std::string plainEtag(std::string tag) {
    if (tag.rfind("W/", 0) == 0) {
        tag.erase(0, 2);
    }
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') {
        tag = tag.substr(1, tag.size() - 2);
    }
    return tag;
}

HubError statusError(long status, const std::string& what) {
    switch (status) {
    case 401:
        return HubError(HubError::Kind::Unauthorized,
                        what + ": the hub refused access (HTTP 401); the "
                               "repository does not exist or needs a login",
                        status);
    case 403:
        return HubError(HubError::Kind::Forbidden, what + ": access forbidden (HTTP 403); the repository may be gated",
                        status);
    case 404:
        return HubError(HubError::Kind::NotFound, what + ": not found on the hub (HTTP 404)", status);
    default:
        return HubError(HubError::Kind::Http, what + ": the hub answered HTTP " + std::to_string(status), status);
    }
}

HubError transferError(CURLcode rc, const CurlRequest& request, const std::string& what, const std::string& endpoint) {
    switch (rc) {
    case CURLE_ABORTED_BY_CALLBACK:
        return HubError(HubError::Kind::Cancelled, what + ": cancelled");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return HubError(HubError::Kind::Network,
                        what + ": cannot reach the model hub at " + endpoint + " (" + request.errorText() + ")");
    case CURLE_OPERATION_TIMEDOUT:
        return HubError(HubError::Kind::Network, what + ": the connection stalled (" + request.errorText() + ")");
    default:
        return HubError(HubError::Kind::Network, what + ": the connection broke (" + request.errorText() + ")");
    }
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

HubError writeError(int error, const fs::path& file) {
    if (error == ENOSPC || error == EDQUOT) {
        return HubError(HubError::Kind::DiskFull, "not enough disk space to write " + file.string());
    }
    return HubError(HubError::Kind::Io, "cannot write " + file.string() + ": " + std::strerror(error));
}

} // namespace

const HubFile* RepoListing::find(const std::string& path) const {
    for (const auto& f : files) {
        if (f.path == path) {
            return &f;
        }
    }
    return nullptr;
}

HubClient::HubClient(HubClientOptions options) : options_(std::move(options)) {
    if (options_.endpoint.empty()) {
        options_.endpoint = defaultEndpoint();
    }
    while (!options_.endpoint.empty() && options_.endpoint.back() == '/') {
        options_.endpoint.pop_back();
    }
    if (options_.attempts < 1) {
        options_.attempts = 1;
    }
}

std::string HubClient::defaultEndpoint() {
    const char* env = std::getenv("HF_ENDPOINT");
    std::string endpoint = env && *env ? env : kDefaultEndpoint;
    while (!endpoint.empty() && endpoint.back() == '/') {
        endpoint.pop_back();
    }
    return endpoint;
}

bool HubClient::isSafeRepoName(const std::string& repo) {
    const auto slash = repo.find('/');
    if (slash == std::string::npos || repo.find('/', slash + 1) != std::string::npos) {
        return false;
    }
    return isSafeRelativePath(repo);
}

bool HubClient::isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool HubClient::isHexDigest(const std::string& text, size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

RepoListing HubClient::listFiles(const std::string& repo, const std::string& revision, std::stop_token stop) const {
    if (!isSafeRepoName(repo)) {
        throw HubError(HubError::Kind::BadResponse, "not a repository name: " + repo);
    }
    const std::string what = "listing " + repo + " at " + revision;
    const std::string url = options_.endpoint + "/api/models/" + percentEncode(repo, true) + "/revision/" +
                            percentEncode(revision, false) + "?blobs=true";

    std::string body;
    for (int attempt = 1;; ++attempt) {
        body.clear();
        CurlRequest request(url, {options_.connectTimeoutSeconds, options_.stallTimeoutSeconds, options_.token, {}});
        const CURLcode rc = request.perform(
            [&](const char* data, size_t n) {
                body.append(data, n);
                return body.size() < (64u << 20); // no listing is this large
            },
            stop);
        std::optional<HubError> error;
        if (rc != CURLE_OK) {
            error = transferError(rc, request, what, options_.endpoint);
        } else if (request.status() < 200 || request.status() >= 300) {
            error = statusError(request.status(), what);
        }
        if (!error) {
            break;
        }
        if (!error->isRetryable() || attempt >= options_.attempts || stop.stop_requested()) {
            throw *error;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.retryPauseMilliseconds * attempt));
    }

    RepoListing listing = parseListing(body, what);
    listing.repo = repo;
    return listing;
}

RepoListing HubClient::parseListing(const std::string& body, const std::string& what) {
    RepoListing listing;
    try {
        const auto json = JsonFile::parse(body, what);
        const auto sha = json.find("sha");
        listing.commit = sha != json.end() && sha->is_string() ? sha->get<std::string>() : "";
        const auto text = [](const nlohmann::json& object, const char* key) {
            const auto it = object.find(key);
            return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        // Sizes beyond 2^53 bytes are not files anyone downloads.
        constexpr int64_t maxSize = int64_t{1} << 53;
        for (const auto& sibling : json.at("siblings")) {
            HubFile file;
            file.path = sibling.at("rfilename").get<std::string>();
            if (!isSafeRelativePath(file.path)) {
                throw HubError(HubError::Kind::BadResponse, what + ": unsafe file name in the listing: " + file.path);
            }
            // Both digests name files on disk (blobs, partial downloads): only
            // exact hex digests are taken.
            file.blobId = text(sibling, "blobId");
            if (!file.blobId.empty() && !isHexDigest(file.blobId, 40)) {
                throw HubError(HubError::Kind::BadResponse, what + ": malformed blobId for " + file.path);
            }
            if (sibling.contains("lfs") && sibling["lfs"].is_object()) {
                file.sha256 = text(sibling["lfs"], "sha256");
                if (!file.sha256.empty() && !isHexDigest(file.sha256, 64)) {
                    throw HubError(HubError::Kind::BadResponse, what + ": malformed sha256 for " + file.path);
                }
                file.size =
                    static_cast<uint64_t>(JsonFile::integer<int64_t>(sibling["lfs"], "size", what, 0, 0, maxSize));
            }
            if (sibling.contains("size")) {
                file.size = static_cast<uint64_t>(JsonFile::integer<int64_t>(sibling, "size", what, 0, maxSize));
            } else if (file.sha256.empty()) {
                throw HubError(HubError::Kind::BadResponse, what + ": the listing gives no size for " + file.path);
            }
            listing.files.push_back(std::move(file));
        }
    } catch (const FormatError& e) {
        throw HubError(HubError::Kind::BadResponse, what + ": unreadable answer from the hub (" + e.what() + ")");
    } catch (const nlohmann::json::exception& e) {
        throw HubError(HubError::Kind::BadResponse, what + ": unreadable answer from the hub (" + e.what() + ")");
    }
    return listing;
}

void HubClient::downloadFile(const std::string& repo, const std::string& revision, const HubFile& file,
                             const fs::path& target, const fs::path& partial, const ByteProgress& progress,
                             std::stop_token stop) const {
    if (!isSafeRepoName(repo) || !isSafeRelativePath(file.path)) {
        throw HubError(HubError::Kind::BadResponse, "unsafe repository or file name: " + repo + "/" + file.path);
    }
    const std::string url = options_.endpoint + "/" + percentEncode(repo, true) + "/resolve/" +
                            percentEncode(revision, false) + "/" + percentEncode(file.path, true);
    std::error_code ec;
    fs::create_directories(partial.parent_path(), ec);
    fs::create_directories(target.parent_path(), ec);

    const std::string what = repo + "/" + file.path;
    const std::string expected = file.sha256.empty() ? file.blobId : file.sha256;
    // Bytes damaged on the way are fetched once more from the start; a second damaged copy is the answer.
    for (int fetch = 1;; ++fetch) {
        for (int attempt = 1;; ++attempt) {
            try {
                downloadOnce(url, file, partial, progress, stop);
                break;
            } catch (const HubError& error) {
                if (!error.isRetryable() || attempt >= options_.attempts || stop.stop_requested()) {
                    throw;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.retryPauseMilliseconds * attempt));
        }
        if (expected.empty()) {
            break;
        }
        const std::string actual = file.sha256.empty() ? FileDigest::gitBlobSha1(partial) : FileDigest::sha256(partial);
        if (actual == expected) {
            break;
        }
        fs::remove(partial, ec);
        if (fetch >= 2 || stop.stop_requested()) {
            throw HubError(HubError::Kind::Corrupt, what + ": the downloaded file is corrupt (hash " + actual +
                                                        ", expected " + expected + "), twice");
        }
    }
    fs::rename(partial, target, ec);
    if (ec) {
        throw HubError(HubError::Kind::Io,
                       "cannot move " + partial.string() + " to " + target.string() + ": " + ec.message());
    }
}

void HubClient::downloadOnce(const std::string& url, const HubFile& file, const fs::path& partial,
                             const ByteProgress& progress, std::stop_token stop) const {
    const std::string what = file.path;
    std::error_code ec;
    uint64_t offset = fs::exists(partial, ec) ? fs::file_size(partial, ec) : 0;
    if (ec || offset > file.size) {
        fs::remove(partial, ec);
        offset = 0;
    }
    if (progress) {
        progress(offset);
    }
    if (offset == file.size && file.size > 0) {
        return; // an earlier attempt got every byte; the caller verifies them
    }

    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(partial.c_str(), offset > 0 ? "ab" : "wb"));
    if (!out) {
        throw writeError(errno, partial);
    }

    CurlRequest request(url, {options_.connectTimeoutSeconds, options_.stallTimeoutSeconds, options_.token,
                              offset > 0 ? std::to_string(offset) + "-" : std::string()});
    uint64_t onDisk = offset;
    bool checked = false;
    std::optional<HubError> failure;
    std::string errorBody;

    // Checks the final response's headers against the listing before the first
    // byte is written.
    const auto checkResponse = [&]() -> bool {
        checked = true;
        const std::string announced =
            plainEtag(!request.firstHeader("x-linked-etag").empty() ? request.firstHeader("x-linked-etag")
                                                                    : request.firstHeader("etag"));
        if (!announced.empty() && !file.etag().empty() && announced != file.etag()) {
            failure = HubError(HubError::Kind::Changed,
                               what + ": the file changed on the hub during the download; try again");
            return false;
        }
        const long status = request.status();
        if (status < 200 || status >= 300) {
            return true; // collected as an error body below
        }
        uint64_t total = 0;
        if (status == 206) {
            const std::string range = request.header("content-range"); // bytes a-b/total
            const auto slash = range.rfind('/');
            total = slash == std::string::npos ? 0 : std::strtoull(range.c_str() + slash + 1, nullptr, 10);
        } else {
            total = std::strtoull(request.header("content-length").c_str(), nullptr, 10);
            if (offset > 0) {
                // The server ignored the range and sends the whole file: start the
                // partial again.
                if (std::fflush(out.get()) != 0 || ::ftruncate(fileno(out.get()), 0) != 0) {
                    failure = writeError(errno, partial);
                    return false;
                }
                std::fseek(out.get(), 0, SEEK_SET);
                onDisk = 0;
            }
        }
        if (total != 0 && total != file.size) {
            failure = HubError(HubError::Kind::Changed, what + ": the hub now serves " + std::to_string(total) +
                                                            " bytes instead of " + std::to_string(file.size) +
                                                            "; the file changed, try again");
            return false;
        }
        return true;
    };

    const CURLcode rc = request.perform(
        [&](const char* data, size_t n) {
            if (!checked && !checkResponse()) {
                return false;
            }
            if (request.status() < 200 || request.status() >= 300) {
                errorBody.append(data, std::min(n, kMaxErrorBody - std::min(kMaxErrorBody, errorBody.size())));
                return true;
            }
            if (onDisk + n > file.size) {
                failure = HubError(HubError::Kind::Changed, what + ": the hub sent more bytes than announced");
                return false;
            }
            if (std::fwrite(data, 1, n, out.get()) != n) {
                failure = writeError(errno, partial);
                return false;
            }
            onDisk += n;
            if (progress) {
                progress(onDisk);
            }
            return true;
        },
        stop);

    const int closeError = std::fclose(out.release()) == 0 ? 0 : errno;
    if (failure) {
        if (failure->kind() == HubError::Kind::Changed) {
            fs::remove(partial, ec);
        }
        throw *failure;
    }
    if (rc != CURLE_OK) {
        throw transferError(rc, request, what, options_.endpoint);
    }
    if (closeError != 0) {
        throw writeError(closeError, partial);
    }
    if (request.status() == 416) {
        // The partial is not a prefix of what the hub holds; the next attempt
        // starts from zero.
        fs::remove(partial, ec);
        throw HubError(HubError::Kind::Network, what + ": the hub refused to resume; starting again");
    }
    if (request.status() < 200 || request.status() >= 300) {
        throw statusError(request.status(), what);
    }
    if (!checked && file.size == 0 && !checkResponse() && failure) {
        throw *failure; // an empty body still has headers to check
    }
    if (onDisk != file.size) {
        throw HubError(HubError::Kind::Network, what + ": the connection ended after " + std::to_string(onDisk) +
                                                    " of " + std::to_string(file.size) + " bytes");
    }
}

} // namespace qm::hub
