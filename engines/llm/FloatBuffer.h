#pragma once
// Uninitialised floats for the decoder's activations and KV cache. Large buffers are mapped in one call, on huge
// pages from two megabytes: on this kind of virtual machine every first touch of a 4 KB page costs about 15 µs, so
// a prompt's fresh buffers would otherwise spend a good part of its prefill in page faults.
//
//     FloatBuffer buffer;
//     float* x = buffer.atLeast(n); // reallocated only when it grows; contents are then lost

#include <cstddef>
#include <memory>

namespace qm::llm {

class FloatBuffer {
public:
    FloatBuffer() = default;
    // Without `populate`, large buffers are mapped only as they are touched or populate() is called.
    explicit FloatBuffer(size_t size, bool populate = true);

    // Maps the pages of floats [begin, end) in one call.
    void populate(size_t begin, size_t end);

    float* data() const { return data_.get(); }
    size_t size() const { return size_; }

    float* atLeast(size_t size) {
        if (size > size_) {
            *this = FloatBuffer(size);
        }
        return data();
    }

private:
    struct Free {
        void operator()(float* p) const;
    };
    std::unique_ptr<float, Free> data_;
    size_t size_ = 0;
};

} // namespace qm::llm
