#include "llm/Linear.h"

#include "common/FormatError.h"
#include "llm/MatrixKernels.h"
#include "llm/PackedKernels.h"

#include <algorithm>
#include <cstring>

namespace qm::llm {

Linear::Linear(QuantizedMatrix quantized)
    : quantized_(std::move(quantized)), rows_(quantized_.rows()), cols_(quantized_.cols()) {}

Linear::Linear(std::vector<float> dense, int64_t rows, int64_t cols)
    : dense_(std::move(dense)), rows_(rows), cols_(cols) {}

Linear Linear::load(const Checkpoint& checkpoint, const std::string& prefix, int64_t rows, int64_t cols,
                    const QuantizationSpec& spec) {
    const Tensor* scales = checkpoint.find(prefix + ".scales");
    if (!scales) {
        const Tensor& weight = checkpoint.require(prefix + ".weight", {rows, cols});
        return Linear(toFloat32(weight), rows, cols);
    }
    if (!spec.quantized) {
        throw FormatError(prefix + " is quantised but config.json has no quantization block for it");
    }
    if (cols % spec.groupSize != 0) {
        throw FormatError(prefix + ": " + std::to_string(cols) + " inputs are not a multiple of the group size " +
                          std::to_string(spec.groupSize));
    }
    const int64_t groups = cols / spec.groupSize;
    const Tensor& weight = checkpoint.require(prefix + ".weight", {rows, cols * spec.bits / 32});
    if (weight.dtype != DType::U32) {
        throw FormatError(prefix + ".weight: quantised weights must be uint32");
    }
    checkpoint.require(prefix + ".scales", {rows, groups});
    const Tensor& biases = checkpoint.require(prefix + ".biases", {rows, groups});
    std::vector<float> s = toFloat32(*scales);
    std::vector<float> b = toFloat32(biases);
    if (reinterpret_cast<uintptr_t>(weight.data) % alignof(uint32_t) != 0) {
        std::vector<uint32_t> copy(weight.byteSize / sizeof(uint32_t));
        if (!copy.empty()) {
            std::memcpy(copy.data(), weight.data, copy.size() * sizeof(uint32_t));
        }
        return Linear(
            QuantizedMatrix::own(std::move(copy), std::move(s), std::move(b), rows, cols, spec.bits, spec.groupSize));
    }
    return Linear(QuantizedMatrix::view(static_cast<const uint32_t*>(weight.data), std::move(s), std::move(b), rows,
                                        cols, spec.bits, spec.groupSize));
}

Linear Linear::fuse(std::initializer_list<const Linear*> parts, ThreadPool& pool) {
    const QuantizedMatrix& first = (*parts.begin())->quantized_;
    for (const Linear* part : parts) {
        const QuantizedMatrix& q = part->quantized_;
        if (q.rows() == 0 || q.cols() != first.cols() || q.bits() != first.bits() ||
            q.groupSize() != first.groupSize() || !PackedMatrix::supports(q.bits(), q.groupSize())) {
            return {};
        }
    }
    Linear fused;
    switch (parts.size()) {
    case 2:
        fused.packed_ = PackedMatrix::pack({&parts.begin()[0]->quantized_, &parts.begin()[1]->quantized_}, pool);
        break;
    case 3:
        fused.packed_ = PackedMatrix::pack(
            {&parts.begin()[0]->quantized_, &parts.begin()[1]->quantized_, &parts.begin()[2]->quantized_}, pool);
        break;
    default:
        return {};
    }
    fused.rows_ = fused.packed_.rows();
    fused.cols_ = fused.packed_.cols();
    return fused;
}

void Linear::pack(ThreadPool& pool) {
    if (quantized_.rows() == 0 || !PackedMatrix::supports(quantized_.bits(), quantized_.groupSize())) {
        return;
    }
    packed_ = PackedMatrix::pack({&quantized_}, pool);
    quantized_ = QuantizedMatrix();
}

size_t Linear::byteSize() const {
    if (isPacked()) {
        return packed_.byteSize();
    }
    return isQuantized() ? quantized_.byteSize() : dense_.size() * sizeof(float);
}

namespace {

// One per calling thread: a forward pass quantises each input once and the buffers are reused token after token.
QuantizedActivations& scratchActivations() {
    static thread_local QuantizedActivations activations;
    return activations;
}

} // namespace

void Linear::matVec(const float* x, float* y, ThreadPool& pool) const {
    matMul(x, 1, y, pool);
}

void Linear::matMul(const float* x, int64_t tokens, float* y, ThreadPool& pool) const {
    if (isPacked()) {
        QuantizedActivations& a = scratchActivations();
        const packed::Isa isa = packed::isaFor(tokens);
        a.quantize(x, tokens, cols_, packed_.groupSize(), pool, packed::layoutFor(isa));
        packed::multiply(packed_, a, y, pool, isa);
    } else if (quantized_.rows() > 0) {
        kernels::matMul(quantized_, x, tokens, y, pool);
    } else {
        kernels::matMul(dense_.data(), rows_, cols_, x, tokens, y, pool);
    }
}

void Linear::row(int64_t r, float* out) const {
    if (isPacked()) {
        packed_.dequantizeRow(r, out);
    } else if (quantized_.rows() > 0) {
        quantized_.dequantizeRow(r, out);
    } else {
        std::copy_n(dense_.data() + r * cols_, cols_, out);
    }
}

} // namespace qm::llm
