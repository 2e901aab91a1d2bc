#include "common/Safetensors.h"
#include "common/FormatError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("qm-st-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::vector<qm::TensorData> sampleTensors() {
    std::vector<qm::TensorData> tensors;
    tensors.push_back(qm::tensorFromFloats("a.f32", qm::DType::F32, {2, 3}, {1, 2, 3, 4, 5, -6.5f}));
    tensors.push_back(qm::tensorFromFloats("b.f16", qm::DType::F16, {4}, {0.5f, -2, 65504, 1e-7f}));
    tensors.push_back(qm::tensorFromFloats("c.bf16", qm::DType::BF16, {1, 2}, {3.140625f, -1}));
    qm::TensorData ints{"d.i32", qm::DType::I32, {2}, {}};
    ints.bytes = {1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    tensors.push_back(ints);
    tensors.push_back({"e.empty", qm::DType::F32, {0, 4}, {}});
    return tensors;
}

void expectFormatError(const std::function<void()>& f, const std::string& fragment) {
    try {
        f();
        ADD_FAILURE() << "no FormatError, expected one mentioning " << fragment;
    } catch (const qm::FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
    }
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace

TEST(Safetensors, WrittenFileReadsBackWithDtypesShapesAndMetadata) {
    TempDir dir;
    qm::writeSafetensors(dir.path() / "model.safetensors", sampleTensors(), {{"format", "pt"}});
    auto file = qm::SafetensorsFile::open(dir.path() / "model.safetensors");
    EXPECT_EQ(file.metadata().at("format"), "pt");
    ASSERT_EQ(file.tensors().size(), 5u);

    EXPECT_EQ(qm::toFloat32(file.require("a.f32", {2, 3})), (std::vector<float>{1, 2, 3, 4, 5, -6.5f}));
    const auto half = qm::toFloat32(file.require("b.f16"));
    EXPECT_EQ(half[0], 0.5f);
    EXPECT_EQ(half[2], 65504.0f);
    EXPECT_NEAR(half[3], 1e-7f, 3e-8f); // subnormal in binary16
    EXPECT_EQ(qm::toFloat32(file.require("c.bf16")), (std::vector<float>{3.140625f, -1}));
    const auto& ints = file.require("d.i32", {2});
    EXPECT_EQ(ints.dtype, qm::DType::I32);
    EXPECT_EQ(static_cast<const int32_t*>(ints.data)[1], -1);
    EXPECT_EQ(file.require("e.empty").elementCount(), 0);
    EXPECT_EQ(file.find("absent"), nullptr);

    expectFormatError([&] { file.require("a.f32", {3, 2}); }, "has shape [2, 3], expected [3, 2]");
    expectFormatError([&] { file.require("absent"); }, "missing tensor absent");
    expectFormatError([&] { qm::toFloat32(ints); }, "dtype I32");
}

TEST(Safetensors, DamagedFilesAreFormatErrors) {
    TempDir dir;
    const auto good = dir.path() / "good.safetensors";
    qm::writeSafetensors(good, sampleTensors());
    const std::string bytes = readAll(good);
    const auto bad = dir.path() / "bad.safetensors";

    struct Case {
        const char* name;
        std::string bytes;
        const char* fragment;
    };
    std::string hugeHeader = bytes;
    hugeHeader[7] = char(0x7f);
    std::string shortHeader = bytes;
    shortHeader[0] = 3;
    shortHeader[1] = shortHeader[2] = 0;
    std::string notJson = bytes;
    notJson[8] = '[';
    const std::vector<Case> cases = {
        {"empty file", "", "truncated"},
        {"only a length", bytes.substr(0, 8), "truncated"},
        {"cut in the header", bytes.substr(0, 40), "truncated"},
        {"cut in the data", bytes.substr(0, bytes.size() - 3), "outside the file"},
        {"absurd header length", hugeHeader, "truncated or corrupt"},
        {"header not JSON", shortHeader, "malformed header"},
        {"header not an object", notJson, "malformed header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(bad, c.bytes);
        expectFormatError([&] { qm::SafetensorsFile::open(bad); }, c.fragment);
    }
    expectFormatError([&] { qm::SafetensorsFile::open(dir.path() / "missing.safetensors"); }, "cannot open");

    // Byte count that disagrees with the shape.
    const std::string header = R"({"x":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})";
    std::string lying(8, '\0');
    lying[0] = char(header.size());
    writeAll(bad, lying + header + std::string(8, '\0'));
    expectFormatError([&] { qm::SafetensorsFile::open(bad); }, "8 bytes for shape [3]");
}

TEST(Safetensors, TensorsOfNoElementsConvertToNothing) {
    TempDir dir;
    std::vector<qm::TensorData> written;
    for (const qm::DType dtype : {qm::DType::F32, qm::DType::F16, qm::DType::BF16}) {
        written.push_back(qm::tensorFromFloats(std::string("empty.") + qm::dtypeName(dtype), dtype, {0, 3}, {}));
        EXPECT_TRUE(written.back().bytes.empty());
    }
    qm::writeSafetensors(dir.path() / "aligned.safetensors", written);

    // A header of odd length leaves every tensor misaligned, the empty ones included.
    std::string header = R"({"x":{"dtype":"F32","shape":[0],"data_offsets":[4,4]},)"
                         R"("y":{"dtype":"BF16","shape":[2,0],"data_offsets":[8,8]},)"
                         R"("z":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    if (header.size() % 2 == 0) {
        header += ' ';
    }
    std::string misaligned(8, '\0');
    misaligned[0] = char(header.size());
    const float values[2] = {1.5f, -2};
    misaligned += header + std::string(reinterpret_cast<const char*>(values), sizeof values);
    writeAll(dir.path() / "misaligned.safetensors", misaligned);

    for (const char* name : {"aligned.safetensors", "misaligned.safetensors"}) {
        SCOPED_TRACE(name);
        const auto file = qm::SafetensorsFile::open(dir.path() / name);
        for (const qm::Tensor& t : file.tensors()) {
            SCOPED_TRACE(t.name);
            EXPECT_EQ(qm::toFloat32(t).size(), size_t(t.elementCount()));
        }
    }
    EXPECT_EQ(qm::toFloat32(qm::SafetensorsFile::open(dir.path() / "misaligned.safetensors").require("z")),
              (std::vector<float>{1.5f, -2}));
}

TEST(Checkpoint, OpensSingleFileAndShardedFolders) {
    TempDir dir;
    const auto single = dir.path() / "single";
    fs::create_directories(single);
    qm::writeSafetensors(single / "model.safetensors", sampleTensors());
    auto one = qm::Checkpoint::open(single);
    EXPECT_EQ(one.names().size(), 5u);
    EXPECT_EQ(one.require("a.f32", {2, 3}).dtype, qm::DType::F32);

    const auto sharded = dir.path() / "sharded";
    fs::create_directories(sharded);
    auto tensors = sampleTensors();
    qm::writeSafetensors(sharded / "model-00001-of-00002.safetensors", {tensors[0], tensors[1]});
    qm::writeSafetensors(sharded / "model-00002-of-00002.safetensors", {tensors[2], tensors[3]});
    writeAll(sharded / "model.safetensors.index.json",
             R"({"metadata":{},"weight_map":{"a.f32":"model-00001-of-00002.safetensors",
                 "b.f16":"model-00001-of-00002.safetensors","c.bf16":"model-00002-of-00002.safetensors",
                 "d.i32":"model-00002-of-00002.safetensors"}})");
    auto many = qm::Checkpoint::open(sharded);
    EXPECT_EQ(many.names(), (std::vector<std::string>{"a.f32", "b.f16", "c.bf16", "d.i32"}));
    EXPECT_EQ(qm::toFloat32(many.require("c.bf16"))[1], -1.0f);
    expectFormatError([&] { many.require("b.f16", {5}); }, "expected [5]");

    writeAll(sharded / "model.safetensors.index.json", R"({"weight_map":{"a.f32":"../single/model.safetensors"}})");
    expectFormatError([&] { qm::Checkpoint::open(sharded); }, "invalid shard name");
    writeAll(sharded / "model.safetensors.index.json", R"({"weight_map":{"zz":"model-00001-of-00002.safetensors"}})");
    expectFormatError([&] { qm::Checkpoint::open(sharded); }, "missing tensor zz");
    writeAll(sharded / "model.safetensors.index.json", R"({"weight_map":{"a.f32":"gone.safetensors"}})");
    expectFormatError([&] { qm::Checkpoint::open(sharded); }, "cannot open");
    writeAll(sharded / "model.safetensors.index.json", "{");
    expectFormatError([&] { qm::Checkpoint::open(sharded); }, "malformed");
    expectFormatError([&] { qm::Checkpoint::open(dir.path() / "nothing"); }, "no model.safetensors");
}
