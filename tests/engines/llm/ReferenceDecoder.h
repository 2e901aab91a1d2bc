#pragma once
// A deliberately plain forward pass for the fixture models: weights dequantised up front from the file's raw
// words, one token at a time, every product a scalar loop. It reads config.json itself so that it shares nothing
// with the runtime but the safetensors reader.

#include "common/Safetensors.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qm::llm::test {

class ReferenceDecoder {
public:
    explicit ReferenceDecoder(const std::filesystem::path& folder);

    // Feeds one token at the next position and returns the logits that follow it.
    std::vector<float> step(int32_t token);
    // Feeds a prompt (all positions use the rotary factors of the prompt's full length, as one prefill does).
    std::vector<float> prefill(const std::vector<int32_t>& tokens);
    // Greedy continuation among the first `choices` ids: at most `count` tokens, stopping after any of `stops`.
    std::vector<int32_t> greedy(const std::vector<int32_t>& prompt, int count, const std::vector<int32_t>& stops,
                                size_t choices);

private:
    struct Matrix {
        std::vector<float> values;
        int64_t rows = 0;
        int64_t cols = 0;
    };
    Matrix matrix(const std::string& module) const;
    std::vector<float> vector(const std::string& name) const;
    std::vector<float> run(const std::vector<int32_t>& tokens);
    static std::vector<float> times(const Matrix& m, const std::vector<float>& x);

    nlohmann::json config_;
    SafetensorsFile file_;
    bool phi3_ = false;
    int hidden_ = 0, inter_ = 0, layers_ = 0, heads_ = 0, kvHeads_ = 0, headDim_ = 0, vocab_ = 0;
    float eps_ = 0.0f;
    std::map<std::string, Matrix> matrices_;
    std::map<std::string, std::vector<float>> vectors_;
    std::vector<std::vector<std::vector<float>>> keys_, values_; // [layer][position][kvHeads * headDim]
};

} // namespace qm::llm::test
