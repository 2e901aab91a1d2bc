#include "Platform/pulse/SampleConverter.h"

#include <soxr.h>

#include <QtGlobal>

#include <algorithm>
#include <utility>

std::unique_ptr<SampleConverter> SampleConverter::create(double inputRate, int inputChannels, double outputRate) {
    if (!(inputRate > 0) || !(outputRate > 0) || inputChannels < 1) {
        return nullptr;
    }
    soxr_t resampler = nullptr;
    if (inputRate != outputRate) {
        soxr_error_t error = nullptr;
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr);
        if (error != nullptr || resampler == nullptr) {
            soxr_delete(resampler);
            return nullptr;
        }
    }
    return std::unique_ptr<SampleConverter>(new SampleConverter(inputRate, inputChannels, outputRate, resampler));
}

SampleConverter::SampleConverter(double inputRate, int inputChannels, double outputRate, soxr* resampler)
    : inputRate_(inputRate), inputChannels_(inputChannels), outputRate_(outputRate), resampler_(resampler) {}

SampleConverter::~SampleConverter() {
    soxr_delete(resampler_);
}

std::size_t SampleConverter::capacity(std::size_t frames) const {
    return static_cast<std::size_t>(static_cast<quint32>(outputRate_ * static_cast<double>(frames) / inputRate_));
}

std::vector<float> SampleConverter::convert(const float* interleaved, std::size_t frames) {
    std::size_t first = pending_.size();
    pending_.resize(first + frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float* frame = interleaved + i * static_cast<std::size_t>(inputChannels_);
        float sum = 0;
        for (int c = 0; c < inputChannels_; ++c) {
            sum += frame[c];
        }
        pending_[first + i] = sum / static_cast<float>(inputChannels_);
    }

    std::vector<float> out(capacity(frames));
    if (resampler_ == nullptr) {
        std::size_t n = std::min(out.size(), pending_.size());
        std::copy_n(pending_.begin(), n, out.begin());
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        out.resize(n);
        return out;
    }
    std::size_t used = 0;
    std::size_t produced = 0;
    soxr_error_t error =
        soxr_process(resampler_, pending_.data(), pending_.size(), &used, out.data(), out.size(), &produced);
    if (error != nullptr) {
        pending_.clear();
        return {};
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    out.resize(produced);
    return out;
}

std::vector<float> SampleConverter::flush() {
    if (resampler_ == nullptr) {
        return std::exchange(pending_, {});
    }
    std::vector<float> out;
    std::vector<float> chunk(4096);
    // Input first, then a null input: the end of the stream, which lets the filter's delay line out.
    while (true) {
        std::size_t used = 0;
        std::size_t produced = 0;
        const bool ending = pending_.empty();
        const soxr_error_t error =
            ending ? soxr_process(resampler_, nullptr, 0, nullptr, chunk.data(), chunk.size(), &produced)
                   : soxr_process(resampler_, pending_.data(), pending_.size(), &used, chunk.data(), chunk.size(),
                                  &produced);
        if (error != nullptr) {
            pending_.clear();
            break;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(produced));
        if (ending && produced == 0) {
            break;
        }
    }
    return out;
}
