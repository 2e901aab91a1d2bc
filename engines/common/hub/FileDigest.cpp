#include "common/hub/FileDigest.h"

#include "common/hub/HubClient.h"
#include "common/hub/HubError.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>

namespace qm::hub {
namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string digestFile(const std::filesystem::path& file, const EVP_MD* md, const std::string& prefix) {
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
    if (!in) {
        throw HubError(HubError::Kind::Io, "cannot read " + file.string());
    }
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        throw HubError(HubError::Kind::Io, "cannot start a digest");
    }
    EVP_DigestUpdate(ctx.get(), prefix.data(), prefix.size());
    std::array<unsigned char, 1 << 16> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
        EVP_DigestUpdate(ctx.get(), buffer.data(), n);
    }
    if (std::ferror(in.get())) {
        throw HubError(HubError::Kind::Io, "cannot read " + file.string());
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int outSize = 0;
    EVP_DigestFinal_ex(ctx.get(), out.data(), &outSize);
    static constexpr char hex[] = "0123456789abcdef";
    std::string result;
    for (unsigned int i = 0; i < outSize; ++i) {
        result += hex[out[i] >> 4];
        result += hex[out[i] & 15];
    }
    return result;
}

} // namespace

std::string FileDigest::sha256(const std::filesystem::path& file) {
    return digestFile(file, EVP_sha256(), {});
}

std::string FileDigest::gitBlobSha1(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) {
        throw HubError(HubError::Kind::Io, "cannot read " + file.string());
    }
    // git hashes "blob <size>\0" followed by the content.
    std::string prefix = "blob " + std::to_string(size);
    prefix.push_back('\0');
    return digestFile(file, EVP_sha1(), prefix);
}

std::optional<bool> FileDigest::matchesEtag(const std::filesystem::path& file, const std::string& etag) {
    if (HubClient::isHexDigest(etag, 64)) {
        return sha256(file) == etag;
    }
    if (HubClient::isHexDigest(etag, 40)) {
        return gitBlobSha1(file) == etag;
    }
    return std::nullopt;
}

} // namespace qm::hub
