// Speed of the Whisper engine on random-weight models of the real shapes, generated at start in a
// temporary folder (memory-backed /dev/shm when present) and removed at the end.
//   whisper_bench [--shapes tiny,base,small,large-v3-turbo] [--runs N]
// Reports encoder ms per 30 s window, decoder ms per token (after a 4-token prefill, with the window's
// cross-attention cache), for one thread and all cores, and the real-time factor of a 10 s dictation
// (encode + 40 decoded tokens through Recognizer::transcribe). Beside them, the machine's own limits
// measured in the same run: the encoder's GFLOP/s as a share of the FMA peak at the same thread count, the
// decoder's GB/s (weights and caches read per token) as a share of the read bandwidth, and the resident
// memory of a loaded model against its file size.
#include "MachineRoofs.h"
#include "whisper/LogMel.h"
#include "whisper/Recognizer.h"
#include "whisper/tools/FixtureWriter.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// A /proc/self/status field in MB ("VmRSS", "VmHWM").
double statusMB(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) {
        return 0;
    }
    char line[256];
    double kb = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            kb = std::atof(line + length + 1);
        }
    }
    std::fclose(f);
    return kb / 1024;
}

// Starts a new peak for VmHWM.
void resetPeak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

double encoderFlops(const Shape& s) {
    const double t = 1500, frames = 3000, d = s.width, ffn = 4.0 * s.width;
    const double conv = 2 * frames * d * s.mels * 3 + 2 * t * d * d * 3;
    const double layer = 2 * t * d * 3 * d + 2 * t * d * d + 2 * 2 * t * t * d + 2 * 2 * t * d * ffn;
    return conv + layer * s.encoderLayers;
}

// Bytes one decoded token reads: every decoder weight (float16), the cross-attention keys and values
// (float32), the self-attention cache at `position`, and the output projection over the vocabulary.
double decoderBytes(const Shape& s, int position) {
    const double t = 1500, d = s.width, ffn = 4.0 * s.width, vocab = s.mels == 128 ? 51866 : 51865;
    const double weights = (6 * d * d + 2 * d * ffn) * 2;
    const double caches = 2 * t * d * 4 + 2 * double(position) * d * 4;
    return s.decoderLayers * (weights + caches) + vocab * d * 2;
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
    const double peak1 = qm::bench::fmaPeakGflops(1);
    const double peakAll = qm::bench::fmaPeakGflops(cores);
    const double bandwidth1 = qm::bench::readBandwidthGBs(1);
    const double bandwidth = qm::bench::readBandwidthGBs(cores);
    std::printf("machine: %u cores, %s kernels; FMA peak %.0f GFLOP/s on 1 thread, %.0f on %u; read bandwidth "
                "%.1f GB/s on 1 thread, %.1f on %u\n",
                cores, qm::gemmIsaName(qm::bestGemmIsa()), peak1, peakAll, cores, bandwidth1, bandwidth, cores);
    std::printf("%-15s %7s %14s %8s %6s %14s %7s %6s %10s\n", "model", "threads", "encoder ms/30s", "GFLOP/s", "%peak",
                "decoder ms/tok", "GB/s", "%bw", "RTF 10 s");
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
            const double fileMB = double(std::filesystem::file_size(folder / "model.safetensors")) / (1 << 20);
            for (unsigned threads : {1u, cores}) {
                qm::whisper::LoadOptions load;
                load.threads = threads;
                const double before = statusMB("VmRSS");
                resetPeak();
                auto recognizer = qm::whisper::Recognizer::load(folder, load);
                if (threads == 1) {
                    const double loaded = statusMB("VmRSS") - before, peak = statusMB("VmHWM") - before;
                    std::printf("%-15s model file %.0f MB; resident after load +%.0f MB (%.2fx), peak during load "
                                "+%.0f MB (%.2fx)\n",
                                shape.name, fileMB, loaded, loaded / fileMB, peak, peak / fileMB);
                }
                qm::ThreadPool pool(threads);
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
                const double gflops = encoderFlops(shape) / encodeMs / 1e6;
                const double gbs = decoderBytes(shape, 4 + tokens / 2) / tokenMs / 1e6;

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
                const double roof = threads == 1 ? peak1 : peakAll;
                std::printf("%-15s %7u %14.1f %8.0f %5.0f%% %14.2f %7.1f %5.0f%% %10.3f\n", shape.name, threads,
                            encodeMs, gflops, 100 * gflops / roof, tokenMs, gbs,
                            100 * gbs / (threads == 1 ? bandwidth1 : bandwidth), rtf);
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
