// Speed of the Whisper engine on random-weight models of the real shapes, generated at start in a
// temporary folder (memory-backed /dev/shm when present) and removed at the end.
//   whisper_bench [--shapes tiny,base,small,large-v3-turbo] [--runs N]
// Reports encoder ms per 30 s window, decoder ms per token (after a 4-token prefill, with the window's
// cross-attention cache), for one thread and all cores, and the real-time factor of a 10 s dictation
// (encode + 40 decoded tokens through Recognizer::transcribe).
#include "common/Kernels.h"
#include "whisper/FixtureWriter.h"
#include "whisper/LogMel.h"
#include "whisper/Recognizer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

struct Shape {
    const char* name;
    int mels, encoderLayers, decoderLayers, width, heads;
};

const Shape shapes[] = {
    {"tiny", 80, 4, 4, 384, 6},
    {"base", 80, 6, 6, 512, 8},
    {"small", 80, 12, 12, 768, 12},
    {"large-v3-turbo", 128, 32, 4, 1280, 20},
};

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    std::string wanted = "tiny,base,small,large-v3-turbo";
    int runs = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--shapes") {
            wanted = argv[i + 1];
        } else if (std::string(argv[i]) == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
    const auto root = base / ("quillmic-whisper-bench-" + std::to_string(getpid()));
    std::printf("%-15s %7s %14s %14s %10s\n", "model", "threads", "encoder ms/30s", "decoder ms/tok", "RTF 10 s");
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0, 0.1f);
    std::vector<float> dictation(10 * 16000);
    for (auto& v : dictation) {
        v = normal(rng);
    }
    try {
        for (const auto& shape : shapes) {
            std::stringstream list(wanted);
            bool selected = false;
            for (std::string item; std::getline(list, item, ',');) {
                selected = selected || item == shape.name;
            }
            if (!selected) {
                continue;
            }
            const auto folder = root / shape.name;
            qm::whisper::FixtureShape fixture;
            fixture.melBands = shape.mels;
            fixture.encoderLayers = shape.encoderLayers;
            fixture.decoderLayers = shape.decoderLayers;
            fixture.width = shape.width;
            fixture.heads = shape.heads;
            qm::whisper::writeRandomModel(folder, fixture);
            for (unsigned threads : {1u, cores}) {
                qm::whisper::LoadOptions load;
                load.threads = threads;
                auto recognizer = qm::whisper::Recognizer::load(folder, load);
                qm::ThreadPool pool(threads);
                qm::kernels::setBlasThreads(int(threads));
                const auto mel = qm::whisper::logMelSpectrogram(dictation, shape.mels, pool);
                const auto window = qm::whisper::melWindow(mel, 0);
                double encodeMs = 1e30;
                std::vector<float> audio;
                for (int r = 0; r < runs; ++r) {
                    const auto start = std::chrono::steady_clock::now();
                    audio = recognizer->model().encode(window, pool);
                    encodeMs = std::min(encodeMs, msSince(start));
                }
                qm::whisper::DecoderState state(recognizer->model(), audio, pool);
                const std::vector<int32_t> prefill = {50258, 50259, 50359, 50363};
                state.forward(prefill);
                constexpr int tokens = 64;
                const auto start = std::chrono::steady_clock::now();
                for (int t = 0; t < tokens; ++t) {
                    const int32_t token = 1000 + t;
                    state.forward(std::span(&token, 1));
                }
                const double tokenMs = msSince(start) / tokens;

                qm::whisper::DecodingOptions o;
                o.language = "en";
                o.skipSpecialTokens = true;
                o.withoutTimestamps = true;
                o.sampleLength = 40;
                o.temperatureFallbackCount = 0;
                o.noSpeechThreshold.reset();
                // The end of text is suppressed so every run decodes the full 40 tokens.
                o.suppressTokens = std::vector<int32_t>{50257};
                const auto t0 = std::chrono::steady_clock::now();
                recognizer->transcribe(dictation, o);
                const double rtf = msSince(t0) / 10000.0;
                std::printf("%-15s %7u %14.1f %14.2f %10.3f\n", shape.name, threads, encodeMs, tokenMs, rtf);
                std::fflush(stdout);
            }
            std::filesystem::remove_all(folder);
        }
    } catch (const std::exception& e) {
        std::filesystem::remove_all(root);
        std::cerr << "whisper_bench: " << e.what() << '\n';
        return 1;
    }
    std::filesystem::remove_all(root);
    return 0;
}
