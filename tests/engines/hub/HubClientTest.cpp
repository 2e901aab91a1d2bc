#include "common/hub/HubClient.h"
#include "common/hub/HubCache.h"
#include "common/hub/RepositoryDownload.h"

#include "../../support/HubServerProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using qm::hub::HubClient;
using qm::hub::HubClientOptions;
using qm::hub::HubError;
using qm::hub::RepositoryDownload;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return s;
}

class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("quillmic-hub-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        served = root / "served";
        target = root / "models" / "org" / "tiny";
        // An LFS file (by its suffix, so served through the CDN redirect) and two
        // regular ones, one nested.
        weights = randomBytes(300000, 1);
        writeFile(served / "org/tiny/model.safetensors", weights);
        writeFile(served / "org/tiny/config.json", R"({"d_model": 64})");
        writeFile(served / "org/tiny/sub/tokenizer.json", R"({"model": {"type": "BPE"}})");
        server = std::make_unique<HubServerProcess>(served);
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(root);
    }

    HubClient client(int attempts = 1, long stallSeconds = 30) const {
        HubClientOptions o;
        o.endpoint = server->endpoint();
        o.attempts = attempts;
        o.stallTimeoutSeconds = stallSeconds;
        o.retryPauseMilliseconds = 10;
        return HubClient(o);
    }

    void expectServedCopy() const {
        for (const char* f : {"model.safetensors", "config.json", "sub/tokenizer.json"}) {
            EXPECT_EQ(readFile(target / f), readFile(served / "org/tiny" / f)) << f;
        }
    }

    std::vector<nlohmann::json> contentRequests() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : nlohmann::json::parse(server->requestLog())) {
            if (e["path"].get<std::string>().rfind("/_lfs/", 0) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }

    static HubError::Kind failureKind(const std::function<void()>& f) {
        try {
            f();
        } catch (const HubError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "no HubError";
        return HubError::Kind::Io;
    }

    fs::path root, served, target;
    std::string weights;
    std::unique_ptr<HubServerProcess> server;
};

TEST_F(HubTest, ListingGivesSizesHashesAndCommit) {
    const auto listing = client().listFiles("org/tiny");
    EXPECT_EQ(listing.commit.size(), 40u);
    ASSERT_EQ(listing.files.size(), 3u);
    const auto* model = listing.find("model.safetensors");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->size, weights.size());
    EXPECT_EQ(model->sha256.size(), 64u);
    const auto* config = listing.find("config.json");
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(config->sha256.empty());
    EXPECT_EQ(config->blobId.size(), 40u);
    ASSERT_NE(listing.find("sub/tokenizer.json"), nullptr);
}

TEST_F(HubTest, WholeRepositoryArrivesWithRisingProgressAndIsThenComplete) {
    std::vector<double> fractions;
    EXPECT_FALSE(RepositoryDownload::isComplete(target));
    RepositoryDownload::run(client(), {"org/tiny", "main", {}}, target, [&](double f) { fractions.push_back(f); });
    expectServedCopy();
    EXPECT_TRUE(RepositoryDownload::isComplete(target));
    EXPECT_FALSE(fs::exists(target / RepositoryDownload::partialFolderName));
    ASSERT_GE(fractions.size(), 3u);
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_TRUE(std::any_of(fractions.begin(), fractions.end(), [](double f) { return f > 0.1 && f < 0.9; }));

    // A truncated file makes the folder incomplete again.
    fs::resize_file(target / "config.json", 3);
    EXPECT_FALSE(RepositoryDownload::isComplete(target));
}

TEST_F(HubTest, CutDownloadKeepsItsPartAndResumesWithARange) {
    server->setRules(R"([{"match": "model.safetensors", "action": "cut", "after": 120000}])");
    EXPECT_EQ(failureKind([&] {
                  RepositoryDownload::run(client(), {"org/tiny", "main", {}}, target);
              }),
              HubError::Kind::Network);
    EXPECT_FALSE(fs::exists(target / "model.safetensors"));
    EXPECT_FALSE(RepositoryDownload::isComplete(target));
    std::vector<fs::path> partials;
    for (const auto& e : fs::directory_iterator(target / RepositoryDownload::partialFolderName)) {
        partials.push_back(e.path());
    }
    ASSERT_EQ(partials.size(), 1u);
    EXPECT_EQ(fs::file_size(partials[0]), 120000u);

    server->reset();
    RepositoryDownload::run(client(), {"org/tiny", "main", {}}, target);
    expectServedCopy();
    const auto requests = contentRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["range"], "bytes=120000-");
}

TEST_F(HubTest, BrokenConnectionsAreRetriedWithinOneDownload) {
    server->setRules(R"([{"match": "model.safetensors", "action": "cut", "after": 50000, "times": 2}])");
    RepositoryDownload::run(client(3), {"org/tiny", "main", {}}, target);
    expectServedCopy();
    const auto requests = contentRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0]["range"].is_null());
    EXPECT_EQ(requests[1]["range"], "bytes=50000-");
    EXPECT_EQ(requests[2]["range"], "bytes=100000-");
}

TEST_F(HubTest, CorruptBytesAreNeverRenamedIntoPlace) {
    server->setRules(R"([{"match": "model.safetensors", "action": "corrupt", "offset": 777}])");
    EXPECT_EQ(failureKind([&] {
                  RepositoryDownload::run(client(3), {"org/tiny", "main", {}}, target);
              }),
              HubError::Kind::Corrupt);
    EXPECT_FALSE(fs::exists(target / "model.safetensors"));
    EXPECT_FALSE(RepositoryDownload::isComplete(target));
    // The bad partial is gone, so the next attempt starts clean and succeeds.
    server->reset();
    RepositoryDownload::run(client(), {"org/tiny", "main", {}}, target);
    expectServedCopy();
    EXPECT_TRUE(contentRequests().at(0)["range"].is_null());
}

TEST_F(HubTest, ADamagedDownloadIsFetchedOnceMore) {
    server->setRules(R"([{"match": "model.safetensors", "action": "corrupt", "offset": 777, "times": 1}])");
    RepositoryDownload::run(client(), {"org/tiny", "main", {}}, target);
    expectServedCopy();
    const auto requests = contentRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1]["range"].is_null());
}

TEST_F(HubTest, RefusalsAndServerErrorsMapToTheirKinds) {
    struct Case {
        const char* name;
        std::string repo;
        std::string rules;
        HubError::Kind kind;
        long status;
    };
    const std::vector<Case> cases = {
        {"missing repository", "org/absent", "[]", HubError::Kind::Unauthorized, 401},
        {"gated", "org/tiny", R"([{"match": "model.safetensors", "action": "status", "status": 403}])",
         HubError::Kind::Forbidden, 403},
        {"missing file", "org/tiny", R"([{"match": "config.json", "action": "status", "status": 404}])",
         HubError::Kind::NotFound, 404},
        {"server trouble", "org/tiny", R"([{"match": "config.json", "action": "status", "status": 503}])",
         HubError::Kind::Http, 503},
        {"listing refused", "org/tiny", R"([{"match": "/api/models", "action": "status", "status": 500}])",
         HubError::Kind::Http, 500},
    };
    for (const auto& c : cases) {
        server->setRules(c.rules);
        const fs::path folder = root / "cases" / c.name;
        try {
            RepositoryDownload::run(client(2), {c.repo, "main", {}}, folder);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const HubError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
            EXPECT_EQ(e.httpStatus(), c.status) << c.name;
            EXPECT_NE(std::string(e.what()).find(std::to_string(c.status)), std::string::npos) << c.name;
        }
        EXPECT_FALSE(RepositoryDownload::isComplete(folder)) << c.name;
    }
}

TEST_F(HubTest, NoNetworkIsAClearError) {
    HubClientOptions o;
    o.endpoint = "http://127.0.0.1:1"; // nothing listens on port 1
    o.attempts = 1;
    try {
        HubClient(o).listFiles("org/tiny");
        FAIL() << "no error";
    } catch (const HubError& e) {
        EXPECT_EQ(e.kind(), HubError::Kind::Network);
        EXPECT_NE(std::string(e.what()).find("cannot reach the model hub at http://127.0.0.1:1"), std::string::npos)
            << e.what();
    }
}

TEST_F(HubTest, StalledTransferCountsAsABrokenConnection) {
    server->setRules(R"([{"match": "model.safetensors", "action": "stall", "after": 1000, "seconds": 60}])");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureKind([&] {
                  RepositoryDownload::run(client(1, 1), {"org/tiny", "main", {}}, target);
              }),
              HubError::Kind::Network);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(HubTest, FileChangedAfterTheListingIsRefused) {
    const HubClient hub = client();
    const auto listing = hub.listFiles("org/tiny");
    writeFile(served / "org/tiny/model.safetensors", randomBytes(weights.size(), 2));
    writeFile(served / "org/tiny/config.json", R"({"d_model": 65})");
    for (const char* name : {"model.safetensors", "config.json"}) {
        const auto* file = listing.find(name);
        const fs::path partial = root / "partial" / name;
        EXPECT_EQ(failureKind([&] { hub.downloadFile("org/tiny", listing.commit, *file, target / name, partial); }),
                  HubError::Kind::Changed)
            << name;
        EXPECT_FALSE(fs::exists(target / name)) << name;
        EXPECT_FALSE(fs::exists(partial)) << name;
    }
}

TEST_F(HubTest, PartialOfAnOlderVersionIsNotResumed) {
    server->setRules(R"([{"match": "model.safetensors", "action": "cut", "after": 100000}])");
    EXPECT_THROW(RepositoryDownload::run(client(), {"org/tiny", "main", {}}, target), HubError);
    server->reset();
    writeFile(served / "org/tiny/model.safetensors", randomBytes(weights.size(), 3));
    RepositoryDownload::run(client(), {"org/tiny", "main", {}}, target);
    expectServedCopy();
    EXPECT_TRUE(contentRequests().at(0)["range"].is_null());
}

TEST_F(HubTest, CancellationStopsTheTransferAndKeepsThePartial) {
    server->setRules(R"([{"match": "model.safetensors", "action": "stall", "after": 20000, "seconds": 60}])");
    std::stop_source stop;
    EXPECT_EQ(failureKind([&] {
                  RepositoryDownload::run(
                      client(), {"org/tiny", "main", {}}, target,
                      [&](double f) {
                          if (f > 0.01) {
                              stop.request_stop();
                          }
                      },
                      stop.get_token());
              }),
              HubError::Kind::Cancelled);
    EXPECT_FALSE(fs::exists(target / "model.safetensors"));
    EXPECT_FALSE(fs::is_empty(target / RepositoryDownload::partialFolderName));
}

TEST_F(HubTest, ProxyFromTheEnvironmentIsUsed) {
    // The loopback server also answers requests in proxy form, so it can stand in
    // for the proxy.
    ::setenv("http_proxy", server->endpoint().c_str(), 1);
    HubClientOptions o;
    o.endpoint = "http://hub.invalid";
    o.attempts = 1;
    const auto listing = HubClient(o).listFiles("org/tiny");
    ::unsetenv("http_proxy");
    EXPECT_EQ(listing.files.size(), 3u);
    const auto log = nlohmann::json::parse(server->requestLog());
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back()["proxied"].get<bool>());
}

TEST_F(HubTest, NotEnoughSpaceIsRefusedBeforeDownloading) {
    const fs::path small = root / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    const auto kind = failureKind([&] { RepositoryDownload::run(client(), {"org/tiny", "main", {}}, small / "m"); });
    ::umount(small.c_str());
    EXPECT_EQ(kind, HubError::Kind::DiskFull);
    EXPECT_TRUE(contentRequests().empty());
}

TEST_F(HubTest, CacheLayoutIsSharedAndFoundOffline) {
    qm::hub::HubCache cache(root / "cache");
    EXPECT_FALSE(cache.localSnapshot("org/tiny", "main", {"config.json"}));
    const fs::path snapshot = cache.download(client(), {"org/tiny", "main", {}});
    const fs::path repoFolder = root / "cache" / "models--org--tiny";
    EXPECT_EQ(snapshot.parent_path(), repoFolder / "snapshots");
    EXPECT_TRUE(fs::is_symlink(snapshot / "sub/tokenizer.json"));
    EXPECT_EQ(readFile(snapshot / "model.safetensors"), weights);
    EXPECT_EQ(readFile(snapshot / "sub/tokenizer.json"), readFile(served / "org/tiny/sub/tokenizer.json"));
    EXPECT_EQ(readFile(repoFolder / "refs/main"), snapshot.filename().string());

    server.reset(); // no hub any more: the snapshot is found from disk alone
    const auto found = cache.localSnapshot("org/tiny", "main", {"config.json", "model.safetensors"});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, snapshot);
    EXPECT_FALSE(cache.localSnapshot("org/tiny", "main", {"missing.json"}));
}

// Two processes download the same repository at once from a slow hub, into a plain folder and into the shared
// cache: the second waits for the first, neither fails, the files are whole, and the content comes once.
TEST_F(HubTest, TwoProcessesDownloadingOneRepositoryTakeTurns) {
    for (const bool intoCache : {false, true}) {
        SCOPED_TRACE(intoCache ? "hub cache" : "plain folder");
        server->reset();
        server->setRules(R"([{"match": "model.safetensors", "action": "slow", "seconds": 2}])");
        qm::hub::HubCache cache(root / "cache");
        const auto download = [&] {
            if (intoCache) {
                const fs::path snapshot = cache.download(client(), {"org/tiny", "main", {}});
                return readFile(snapshot / "model.safetensors") == weights;
            }
            RepositoryDownload::run(client(), {"org/tiny", "main", {}}, target);
            return readFile(target / "model.safetensors") == weights && RepositoryDownload::isComplete(target);
        };
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool whole = false;
            try {
                whole = download();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "second process: %s\n", e.what());
            }
            ::_exit(whole ? 0 : 1);
        }
        bool whole = false;
        try {
            whole = download();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "first process: " << e.what();
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(whole);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(contentRequests().size(), 1u);
        if (!intoCache) {
            expectServedCopy();
        }
    }
}

// One byte of a completed download changed in place (same size): the folder still counts as complete, but a
// check against the listing's hashes sets that file aside, and the next run fetches only it again.
TEST_F(HubTest, AFileDamagedInPlaceIsSetAsideAndFetchedAgain) {
    RepositoryDownload::run(client(), {"org/tiny", "main", {}}, target);
    EXPECT_TRUE(RepositoryDownload::setAsideDamaged(target).empty());
    {
        std::fstream file(target / "model.safetensors", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(5);
        file.put(static_cast<char>(weights[5] ^ 0x01));
    }
    ASSERT_TRUE(RepositoryDownload::isComplete(target)); // sizes alone cannot tell

    EXPECT_EQ(RepositoryDownload::setAsideDamaged(target), std::vector<std::string>{"model.safetensors"});
    EXPECT_TRUE(fs::exists(target / "model.safetensors.damaged"));
    EXPECT_FALSE(RepositoryDownload::isComplete(target));
    server->reset();
    RepositoryDownload::run(client(), {"org/tiny", "main", {}}, target);
    expectServedCopy();
    EXPECT_EQ(contentRequests().size(), 1u);
    EXPECT_TRUE(RepositoryDownload::isComplete(target));
}

TEST(HubPaths, OnlyPlainRelativePathsAreAccepted) {
    for (const char* good : {"config.json", "sub/dir/file.bin", "a..b"}) {
        EXPECT_TRUE(HubClient::isSafeRelativePath(good)) << good;
    }
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a//b", "./a", "a\\b", "a/"}) {
        EXPECT_FALSE(HubClient::isSafeRelativePath(bad)) << bad;
    }
    EXPECT_TRUE(HubClient::isSafeRepoName("openai/whisper-large-v3"));
    for (const char* bad : {"whisper", "a/b/c", "../b", "a/.."}) {
        EXPECT_FALSE(HubClient::isSafeRepoName(bad)) << bad;
    }
}

TEST(HubEndpoint, EnvironmentOverridesTheDefault) {
    ::unsetenv("HF_ENDPOINT");
    EXPECT_EQ(HubClient::defaultEndpoint(), "https://huggingface.co");
    ::setenv("HF_ENDPOINT", "http://127.0.0.1:9/", 1);
    EXPECT_EQ(HubClient::defaultEndpoint(), "http://127.0.0.1:9");
    ::unsetenv("HF_ENDPOINT");
}

} // namespace
