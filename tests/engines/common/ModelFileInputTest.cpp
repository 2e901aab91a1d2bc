// Model files come from the internet: whatever they hold, reading them ends in a value or a FormatError naming the
// file, never a crash, undefined behaviour or a write outside the model folder.

#include "common/FormatError.h"
#include "common/JsonFile.h"
#include "common/Safetensors.h"
#include "common/Tokenizer.h"
#include "common/hub/HubClient.h"
#include "common/hub/HubError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace qm {
namespace {

std::string nested(int depth, const std::string& inner) {
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

TEST(JsonFile, DeepNestingIsRefusedBeforeAnythingWalksIt) {
    EXPECT_THROW(JsonFile::parse(nested(100000, "1"), "tokenizer.json"), FormatError);
    EXPECT_EQ(JsonFile::parse(nested(JsonFile::maxDepth - 1, "1"), "x").dump().size(),
              2 * (JsonFile::maxDepth - 1) + 1);
    EXPECT_THROW(JsonFile::parse("{\"a\": ", "x"), FormatError);
    // The tokenizer reads through the same limit: a deep value anywhere in the file is an error, not a crash.
    EXPECT_THROW(Tokenizer::fromJson("{\"model\": {\"type\": \"BPE\"}, \"extra\": " + nested(100000, "0") + "}"),
                 FormatError);
}

TEST(JsonFile, IntegersAreReadOnlyWhenTheyAreIntegersThatFit) {
    const auto json = JsonFile::parse(R"({"big": 1e300, "huge": 111111111111111111110, "float": 3.0, "text": "3",
                                          "neg": -1, "ok": 12, "u64": 18446744073709551615, "nan": null})",
                                      "config.json");
    for (const char* key : {"big", "huge", "float", "text", "neg", "u64"}) {
        EXPECT_THROW(JsonFile::integer<int>(json, key, "config.json", 0, 1000), FormatError) << key;
    }
    EXPECT_EQ(JsonFile::integer<int>(json, "ok", "config.json", 0, 1000), 12);
    EXPECT_EQ(JsonFile::integer<int>(json, "missing", "config.json", 7, 0, 1000), 7);
    EXPECT_THROW(JsonFile::integer<int>(json, "missing", "config.json", 0, 1000), FormatError);
    EXPECT_THROW(JsonFile::number(json, "huge", "config.json", 0, 0, 1e6), FormatError);
    try {
        JsonFile::integer<int>(json, "big", "config.json", 0, 1000);
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("config.json"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("\"big\""), std::string::npos);
    }
}

TEST(Safetensors, AHeaderOfOddLengthStillGivesAlignedTensors) {
    const auto dir = std::filesystem::temp_directory_path() / ("qm-odd-header-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "model.safetensors";
    // Header length 61: the data starts at byte 69, so every tensor would sit at an odd address.
    std::string header = R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    header.append(61 - header.size(), ' ');
    const float values[2] = {1.5f, -2.25f};
    {
        std::ofstream out(file, std::ios::binary);
        const uint64_t size = header.size();
        out.write(reinterpret_cast<const char*>(&size), 8);
        out << header;
        out.write(reinterpret_cast<const char*>(values), sizeof values);
    }
    const auto st = SafetensorsFile::open(file);
    const Tensor& w = st.require("w", {2});
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w.data) % alignof(float), 0u);
    float read[2];
    std::memcpy(read, w.data, sizeof read);
    EXPECT_EQ(read[0], 1.5f);
    EXPECT_EQ(read[1], -2.25f);
    std::filesystem::remove_all(dir);
}

TEST(HubListing, DigestsThatWouldNameOtherPathsAreRefused) {
    const std::string good40(40, 'a');
    const std::string good64(64, 'b');
    const auto listing = [](const std::string& blobId, const std::string& sha256) {
        std::string lfs = sha256.empty() ? "" : R"(, "lfs": {"sha256": ")" + sha256 + R"(", "size": 4})";
        return R"({"sha": "c", "siblings": [{"rfilename": "model.safetensors", "size": 4, "blobId": ")" + blobId +
               "\"" + lfs + "}]}";
    };
    const auto parsed = hub::HubClient::parseListing(listing(good40, good64), "listing");
    ASSERT_EQ(parsed.files.size(), 1u);
    EXPECT_EQ(parsed.files[0].sha256, good64);
    for (const auto& [blobId, sha256] : std::initializer_list<std::pair<std::string, std::string>>{
             {"../../../../x", ""},
             {good40, "../../../../x"},
             {std::string(40, 'A'), ""},
             {good40, std::string(63, 'b') + "/"},
         }) {
        EXPECT_THROW(hub::HubClient::parseListing(listing(blobId, sha256), "listing"), hub::HubError)
            << blobId << sha256;
    }
    EXPECT_THROW(hub::HubClient::parseListing(R"({"siblings": [{"rfilename": "a", "size": 1e300}]})", "listing"),
                 hub::HubError);
    EXPECT_THROW(hub::HubClient::parseListing(R"({"siblings": )" + nested(100000, "") + "}", "listing"), hub::HubError);
}

} // namespace
} // namespace qm
