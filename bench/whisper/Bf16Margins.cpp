// How far the bfloat16 window products move a checkpoint's greedy decode: the encoder output's error against
// the float32 path, then, along a given greedy token sequence (teacher-forced, so one early change does not
// hide the rest), each step's margin between the best and second-best allowed logit in float32 beside how much
// the bfloat16 encoder output moves that margin, and whether the step's choice changes.
//   whisper_bf16_margins <checkpoint folder with reference/mel.f32 and reference/reference.json>
// The folder is the layout of the shared reference checkpoints: the tokens are reference.json's greedy ones,
// decoded in English without timestamps.
#include "whisper/WhisperModel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>

namespace {

std::vector<float> readFloats(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::vector<float> values(std::filesystem::file_size(file) / sizeof(float));
    in.read(reinterpret_cast<char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
    return values;
}

double relativeRms(const std::vector<float>& got, const std::vector<float>& want) {
    double error = 0, scale = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        error += (double(got[i]) - want[i]) * (double(got[i]) - want[i]);
        scale += double(want[i]) * want[i];
    }
    return std::sqrt(error / scale);
}

nlohmann::json readJson(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return nlohmann::json::parse(in);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: whisper_bf16_margins <reference checkpoint folder>\n";
        return 2;
    }
    if (!qm::gemmPrecisionSupported(qm::GemmPrecision::Bf16)) {
        std::cerr << "whisper_bf16_margins: this CPU has no bfloat16 products\n";
        return 1;
    }
    try {
        const std::filesystem::path folder = argv[1];
        const auto reference = readJson(folder / "reference" / "reference.json");
        const auto generation = readJson(folder / "generation_config.json");
        const std::set<int> suppressed(generation["suppress_tokens"].begin(), generation["suppress_tokens"].end());
        const auto greedy = reference["greedy"]["tokens"].get<std::vector<int32_t>>();
        const auto mel = readFloats(folder / "reference" / "mel.f32");

        qm::ThreadPool pool;
        const auto exact = qm::whisper::WhisperModel::load(folder, qm::GemmPrecision::F32, &pool);
        const auto fast = qm::whisper::WhisperModel::load(folder, qm::GemmPrecision::Bf16, &pool);
        const auto audio32 = exact->encode(mel, pool);
        const auto audio16 = fast->encode(mel, pool);
        std::printf("encoder output, bf16 against f32: %.3e relative RMS\n", relativeRms(audio16, audio32));

        // The prefill the reference logits start with (<|startoftranscript|><|en|><|transcribe|><|notimestamps|>),
        // then the greedy tokens.
        const auto logitsTokens = reference["logits_tokens"].get<std::vector<int32_t>>();
        if (logitsTokens.size() < 4) {
            throw std::runtime_error("reference.json: logits_tokens lacks the four-token prefill");
        }
        std::vector<int32_t> sequence(logitsTokens.begin(), logitsTokens.begin() + 4);
        sequence.insert(sequence.end(), greedy.begin(), greedy.end());
        const auto logitsFor = [&](const std::vector<float>& audio) {
            qm::whisper::DecoderState state(*exact, audio, pool);
            return state.forward(sequence, true);
        };
        const auto logits32 = logitsFor(audio32), logits16 = logitsFor(audio16);
        const size_t vocab = size_t(exact->config().vocabSize);
        const int32_t firstSpecial = 50257;

        std::printf("%4s %6s %9s %11s %10s %9s %s\n", "step", "token", "margin", "bf16 shift", "max dlogit",
                    "rel dlogit", "bf16 choice");
        double smallest = INFINITY;
        int changed = 0, first = -1;
        for (size_t step = 0; step < greedy.size(); ++step) {
            const float* a = logits32.data() + (3 + step) * vocab;
            const float* b = logits16.data() + (3 + step) * vocab;
            // What the reference decode allowed at this step: no special tokens, none of the suppressed ones, and
            // no lone blank first.
            const auto allowed = [&](size_t t) {
                return int32_t(t) < firstSpecial && !suppressed.count(int(t)) && !(step == 0 && t == 220);
            };
            size_t best = 0, second = 0, choice = 0;
            double shift = 0, squared = 0, scale = 0;
            for (size_t t = 0; t < vocab; ++t) {
                if (!allowed(t)) {
                    continue;
                }
                if (!allowed(best) || a[t] > a[best]) {
                    second = best;
                    best = t;
                } else if (second == best || a[t] > a[second]) {
                    second = t;
                }
                if (!allowed(choice) || b[t] > b[choice]) {
                    choice = t;
                }
                shift = std::max(shift, double(std::abs(a[t] - b[t])));
                squared += double(a[t] - b[t]) * (a[t] - b[t]);
                scale += double(a[t]) * a[t];
            }
            const double margin = a[best] - a[second];
            smallest = std::min(smallest, margin);
            if (choice != best) {
                ++changed;
                first = first < 0 ? int(step) : first;
            }
            std::printf("%4zu %6d %9.4f %+11.4f %10.3f %9.2e %s\n", step, int(best), margin,
                        double(b[best] - b[second]) - margin, shift, std::sqrt(squared / scale),
                        choice == best ? "same" : std::to_string(choice).c_str());
        }
        std::printf("smallest margin %.4f; the bf16 choice differs at %d of %zu steps (first: %d)\n", smallest, changed,
                    greedy.size(), first);
    } catch (const std::exception& e) {
        std::cerr << "whisper_bf16_margins: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
