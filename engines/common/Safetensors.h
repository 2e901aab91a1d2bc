#pragma once

// Memory-mapped safetensors files and model folders made of them.
//
//   auto checkpoint = qm::Checkpoint::open(folder);             // model.safetensors or its shards
//   const qm::Tensor& w = checkpoint.require("model.decoder.embed_tokens.weight", {51865, 384});
//   std::vector<float> values = qm::toFloat32(w);
//
// Tensor views stay valid while the file (or checkpoint) object lives. Objects are immutable after open,
// so concurrent reads from several threads are safe.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

enum class DType { F64, F32, F16, BF16, I64, I32, I16, I8, U64, U32, U16, U8, Bool };

size_t dtypeSize(DType dtype);
const char* dtypeName(DType dtype);

struct Tensor {
    std::string name;
    DType dtype;
    std::vector<int64_t> shape;
    const void* data;
    size_t byteSize;
    int64_t elementCount() const;
};

std::string shapeString(const std::vector<int64_t>& shape);

class SafetensorsFile {
public:
    static SafetensorsFile open(const std::filesystem::path& file);

    SafetensorsFile(SafetensorsFile&&) noexcept;
    SafetensorsFile& operator=(SafetensorsFile&&) noexcept;
    SafetensorsFile(const SafetensorsFile&) = delete;
    SafetensorsFile& operator=(const SafetensorsFile&) = delete;
    ~SafetensorsFile();

    const Tensor* find(std::string_view name) const;
    const Tensor& require(std::string_view name, const std::vector<int64_t>& shape = {}) const;
    const std::vector<Tensor>& tensors() const { return tensors_; }
    const std::map<std::string, std::string>& metadata() const { return metadata_; }
    const std::filesystem::path& path() const { return path_; }

private:
    SafetensorsFile() = default;

    std::filesystem::path path_;
    void* mapping_ = nullptr;
    size_t mappingSize_ = 0;
    std::vector<Tensor> tensors_;
    std::map<std::string, size_t, std::less<>> index_;
    std::map<std::string, std::string> metadata_;
    // Tensors that a header of odd length leaves misaligned for their element type, copied to aligned memory.
    std::vector<std::unique_ptr<uint64_t[]>> alignedCopies_;
};

class Checkpoint {
public:
    static Checkpoint open(const std::filesystem::path& folder);

    const Tensor* find(std::string_view name) const;
    const Tensor& require(std::string_view name, const std::vector<int64_t>& shape = {}) const;
    std::vector<std::string> names() const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::vector<SafetensorsFile> files_;
    std::map<std::string, const Tensor*, std::less<>> index_;
};

// Throws FormatError for a tensor that is not F32, F16 or BF16.
std::vector<float> toFloat32(const Tensor& t);

// Checks a tensor's shape; throws FormatError naming the tensor, expected and actual shape.
void requireShape(const Tensor& t, const std::vector<int64_t>& shape);

struct TensorData {
    std::string name;
    DType dtype;
    std::vector<int64_t> shape;
    std::vector<uint8_t> bytes;
};

TensorData tensorFromFloats(std::string name, DType dtype, std::vector<int64_t> shape,
                            const std::vector<float>& values);

void writeSafetensors(const std::filesystem::path& file, const std::vector<TensorData>& tensors,
                      const std::map<std::string, std::string>& metadata = {});

} // namespace qm
