#include "common/Safetensors.h"

#include "common/FormatError.h"
#include "common/Half.h"
#include "common/JsonFile.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

struct DTypeInfo {
    DType dtype;
    const char* name;
    size_t size;
};

constexpr DTypeInfo dtypeTable[] = {
    {DType::F64, "F64", 8},   {DType::F32, "F32", 4}, {DType::F16, "F16", 2}, {DType::BF16, "BF16", 2},
    {DType::I64, "I64", 8},   {DType::I32, "I32", 4}, {DType::I16, "I16", 2}, {DType::I8, "I8", 1},
    {DType::U64, "U64", 8},   {DType::U32, "U32", 4}, {DType::U16, "U16", 2}, {DType::U8, "U8", 1},
    {DType::Bool, "BOOL", 1},
};

// A header larger than this is not a model header but a corrupt length field.
constexpr uint64_t maxHeaderSize = 100u * 1024 * 1024;

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& what) {
    throw FormatError(file.string() + ": " + what);
}

} // namespace

size_t dtypeSize(DType dtype) {
    for (const auto& info : dtypeTable) {
        if (info.dtype == dtype) {
            return info.size;
        }
    }
    return 0;
}

const char* dtypeName(DType dtype) {
    for (const auto& info : dtypeTable) {
        if (info.dtype == dtype) {
            return info.name;
        }
    }
    return "?";
}

int64_t Tensor::elementCount() const {
    int64_t n = 1;
    for (int64_t d : shape) {
        n *= d;
    }
    return n;
}

std::string shapeString(const std::vector<int64_t>& shape) {
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        s += (i ? ", " : "") + std::to_string(shape[i]);
    }
    return s + "]";
}

void requireShape(const Tensor& t, const std::vector<int64_t>& shape) {
    if (t.shape != shape) {
        throw FormatError("tensor " + t.name + " has shape " + shapeString(t.shape) + ", expected " +
                          shapeString(shape));
    }
}

SafetensorsFile SafetensorsFile::open(const std::filesystem::path& file) {
    SafetensorsFile result;
    result.path_ = file;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(file, std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(file, "not a regular file");
    }
    const auto size = size_t(st.st_size);
    if (size < 8) {
        ::close(fd);
        fail(file, "truncated: " + std::to_string(size) + " bytes, no header");
    }
    void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED) {
        fail(file, std::string("cannot map: ") + std::strerror(errno));
    }
    result.mapping_ = mapping;
    result.mappingSize_ = size;

    const auto* bytes = static_cast<const uint8_t*>(mapping);
    uint64_t headerSize = 0;
    for (int i = 7; i >= 0; --i) {
        headerSize = (headerSize << 8) | bytes[i];
    }
    if (headerSize > maxHeaderSize || headerSize > size - 8) {
        fail(file, "truncated or corrupt: header of " + std::to_string(headerSize) + " bytes in a file of " +
                       std::to_string(size) + " bytes");
    }
    nlohmann::json header;
    try {
        header = JsonFile::parse(
            std::string_view(reinterpret_cast<const char*>(bytes + 8), static_cast<size_t>(headerSize)), "header");
    } catch (const FormatError& e) {
        fail(file, std::string("malformed ") + e.what());
    }
    if (!header.is_object()) {
        fail(file, "malformed header: not a JSON object");
    }
    const size_t dataStart = 8 + headerSize;
    const size_t dataSize = size - dataStart;
    for (const auto& [name, entry] : header.items()) {
        if (name == "__metadata__") {
            if (entry.is_object()) {
                for (const auto& [key, value] : entry.items()) {
                    if (value.is_string()) {
                        result.metadata_[key] = value.get<std::string>();
                    }
                }
            }
            continue;
        }
        if (!entry.is_object() || !entry.contains("dtype") || !entry.contains("shape") ||
            !entry.contains("data_offsets") || !entry["dtype"].is_string() || !entry["shape"].is_array() ||
            !entry["data_offsets"].is_array() || entry["data_offsets"].size() != 2) {
            fail(file, "malformed entry for tensor " + name);
        }
        Tensor t;
        t.name = name;
        const std::string dtype = entry["dtype"].get<std::string>();
        bool known = false;
        for (const auto& info : dtypeTable) {
            if (dtype == info.name) {
                t.dtype = info.dtype;
                known = true;
            }
        }
        if (!known) {
            fail(file, "tensor " + name + " has unsupported dtype " + dtype);
        }
        uint64_t count = 1;
        for (const auto& d : entry["shape"]) {
            if (!d.is_number_unsigned()) {
                fail(file, "tensor " + name + " has an invalid shape");
            }
            const auto dim = d.get<uint64_t>();
            if (dim != 0 && count > (uint64_t(1) << 48) / dim) {
                fail(file, "tensor " + name + " has an impossible shape");
            }
            count *= dim;
            t.shape.push_back(int64_t(dim));
        }
        const auto& offsets = entry["data_offsets"];
        if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned()) {
            fail(file, "tensor " + name + " has invalid data offsets");
        }
        const auto begin = offsets[0].get<uint64_t>();
        const auto end = offsets[1].get<uint64_t>();
        if (begin > end || end > dataSize) {
            fail(file, "truncated or corrupt: tensor " + name + " lies outside the file (bytes " +
                           std::to_string(begin) + "-" + std::to_string(end) + " of " + std::to_string(dataSize) + ")");
        }
        if (end - begin != count * dtypeSize(t.dtype)) {
            fail(file, "tensor " + name + " has " + std::to_string(end - begin) + " bytes for shape " +
                           shapeString(t.shape) + " of " + dtype);
        }
        t.data = bytes + dataStart + begin;
        t.byteSize = size_t(end - begin);
        // A tensor of no elements has nothing to align (and nothing to copy).
        if (t.byteSize > 0 && reinterpret_cast<uintptr_t>(t.data) % dtypeSize(t.dtype) != 0) {
            auto copy = std::make_unique<uint64_t[]>((t.byteSize + 7) / 8);
            std::memcpy(copy.get(), t.data, t.byteSize);
            t.data = copy.get();
            result.alignedCopies_.push_back(std::move(copy));
        }
        result.index_[name] = result.tensors_.size();
        result.tensors_.push_back(std::move(t));
    }
    return result;
}

SafetensorsFile::SafetensorsFile(SafetensorsFile&& other) noexcept
    : path_(std::move(other.path_)), mapping_(other.mapping_), mappingSize_(other.mappingSize_),
      tensors_(std::move(other.tensors_)), index_(std::move(other.index_)), metadata_(std::move(other.metadata_)),
      alignedCopies_(std::move(other.alignedCopies_)) {
    other.mapping_ = nullptr;
    other.mappingSize_ = 0;
}

SafetensorsFile& SafetensorsFile::operator=(SafetensorsFile&& other) noexcept {
    if (this != &other) {
        if (mapping_) {
            munmap(mapping_, mappingSize_);
        }
        path_ = std::move(other.path_);
        mapping_ = other.mapping_;
        mappingSize_ = other.mappingSize_;
        tensors_ = std::move(other.tensors_);
        index_ = std::move(other.index_);
        metadata_ = std::move(other.metadata_);
        alignedCopies_ = std::move(other.alignedCopies_);
        other.mapping_ = nullptr;
        other.mappingSize_ = 0;
    }
    return *this;
}

SafetensorsFile::~SafetensorsFile() {
    if (mapping_) {
        munmap(mapping_, mappingSize_);
    }
}

const Tensor* SafetensorsFile::find(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &tensors_[it->second];
}

const Tensor& SafetensorsFile::require(std::string_view name, const std::vector<int64_t>& shape) const {
    const Tensor* t = find(name);
    if (!t) {
        fail(path_, "missing tensor " + std::string(name));
    }
    if (!shape.empty()) {
        requireShape(*t, shape);
    }
    return *t;
}

Checkpoint Checkpoint::open(const std::filesystem::path& folder) {
    Checkpoint result;
    result.folder_ = folder;
    const auto single = folder / "model.safetensors";
    const auto indexFile = folder / "model.safetensors.index.json";
    std::error_code ec;
    if (std::filesystem::exists(indexFile, ec)) {
        nlohmann::json index;
        try {
            index = JsonFile::read(indexFile);
        } catch (const FormatError& e) {
            fail(indexFile, std::string("malformed: ") + e.what());
        }
        if (!index.is_object() || !index.contains("weight_map") || !index["weight_map"].is_object()) {
            fail(indexFile, "malformed: no weight_map");
        }
        std::map<std::string, size_t> shardIndex;
        for (const auto& [tensorName, shard] : index["weight_map"].items()) {
            if (!shard.is_string()) {
                fail(indexFile, "malformed: shard of " + tensorName + " is not a file name");
            }
            const auto shardName = shard.get<std::string>();
            // A shard name is a plain file name inside the folder, never a path leading out of it.
            if (shardName.empty() || shardName.find('/') != std::string::npos || shardName == "." ||
                shardName == "..") {
                fail(indexFile, "malformed: invalid shard name " + shardName);
            }
            if (!shardIndex.count(shardName)) {
                shardIndex[shardName] = result.files_.size();
                result.files_.push_back(SafetensorsFile::open(folder / shardName));
            }
            const Tensor* t = result.files_[shardIndex[shardName]].find(tensorName);
            if (!t) {
                fail(folder / shardName, "missing tensor " + tensorName + " listed in the index");
            }
            result.index_[tensorName] = t;
        }
        // Tensors in the shards that the index does not list are still usable.
        for (const auto& file : result.files_) {
            for (const auto& t : file.tensors()) {
                result.index_.emplace(t.name, &t);
            }
        }
    } else if (std::filesystem::exists(single, ec)) {
        result.files_.push_back(SafetensorsFile::open(single));
        for (const auto& t : result.files_.front().tensors()) {
            result.index_[t.name] = &t;
        }
    } else {
        throw FormatError(folder.string() + ": no model.safetensors or model.safetensors.index.json");
    }
    return result;
}

const Tensor* Checkpoint::find(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : it->second;
}

const Tensor& Checkpoint::require(std::string_view name, const std::vector<int64_t>& shape) const {
    const Tensor* t = find(name);
    if (!t) {
        throw FormatError(folder_.string() + ": missing tensor " + std::string(name));
    }
    if (!shape.empty()) {
        requireShape(*t, shape);
    }
    return *t;
}

std::vector<std::string> Checkpoint::names() const {
    std::vector<std::string> result;
    result.reserve(index_.size());
    for (const auto& [name, t] : index_) {
        result.push_back(name);
    }
    return result;
}

std::vector<float> toFloat32(const Tensor& t) {
    const auto n = size_t(t.elementCount());
    std::vector<float> out(n);
    switch (t.dtype) {
    case DType::F32:
        // An empty vector's data() may be null, which memcpy must not be given even for no bytes.
        if (n > 0) {
            std::memcpy(out.data(), t.data, n * 4);
        }
        break;
    case DType::F16: {
        const auto* src = static_cast<const uint8_t*>(t.data);
        for (size_t i = 0; i < n; ++i) {
            uint16_t h;
            std::memcpy(&h, src + 2 * i, 2);
            out[i] = halfToFloat(h);
        }
        break;
    }
    case DType::BF16: {
        const auto* src = static_cast<const uint8_t*>(t.data);
        for (size_t i = 0; i < n; ++i) {
            uint16_t b;
            std::memcpy(&b, src + 2 * i, 2);
            out[i] = bf16ToFloat(b);
        }
        break;
    }
    default:
        throw FormatError("tensor " + t.name + " has dtype " + dtypeName(t.dtype) + ", expected F32, F16 or BF16");
    }
    return out;
}

TensorData tensorFromFloats(std::string name, DType dtype, std::vector<int64_t> shape,
                            const std::vector<float>& values) {
    TensorData t{std::move(name), dtype, std::move(shape), {}};
    const size_t n = values.size();
    switch (dtype) {
    case DType::F32:
        t.bytes.resize(n * 4);
        if (n > 0) {
            std::memcpy(t.bytes.data(), values.data(), n * 4);
        }
        break;
    case DType::F16:
    case DType::BF16:
        t.bytes.resize(n * 2);
        for (size_t i = 0; i < n; ++i) {
            const uint16_t h = dtype == DType::F16 ? floatToHalf(values[i]) : floatToBf16(values[i]);
            std::memcpy(t.bytes.data() + 2 * i, &h, 2);
        }
        break;
    default:
        throw FormatError("tensorFromFloats: unsupported dtype " + std::string(dtypeName(dtype)));
    }
    return t;
}

void writeSafetensors(const std::filesystem::path& file, const std::vector<TensorData>& tensors,
                      const std::map<std::string, std::string>& metadata) {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    if (!metadata.empty()) {
        header["__metadata__"] = metadata;
    }
    uint64_t offset = 0;
    for (const auto& t : tensors) {
        header[t.name] = {
            {"dtype", dtypeName(t.dtype)}, {"shape", t.shape}, {"data_offsets", {offset, offset + t.bytes.size()}}};
        offset += t.bytes.size();
    }
    std::string text = header.dump();
    // Pad so the data starts 8-byte aligned, as the reference writer does.
    while ((8 + text.size()) % 8 != 0) {
        text += ' ';
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw FormatError(file.string() + ": cannot write");
    }
    uint8_t sizeBytes[8];
    uint64_t headerSize = text.size();
    for (int i = 0; i < 8; ++i) {
        sizeBytes[i] = uint8_t(headerSize >> (8 * i));
    }
    out.write(reinterpret_cast<const char*>(sizeBytes), 8);
    out.write(text.data(), std::streamsize(text.size()));
    for (const auto& t : tensors) {
        out.write(reinterpret_cast<const char*>(t.bytes.data()), std::streamsize(t.bytes.size()));
    }
    if (!out.flush()) {
        throw FormatError(file.string() + ": write failed");
    }
}

} // namespace qm
