// Speed of the Whisper engine on random-weight models of the real shapes, generated at start in a
// temporary folder (memory-backed /dev/shm when present, so loads read from a warm page cache) and removed at
// the end.
//   whisper_bench [--shapes tiny,base,small,distil-large-v3,large-v3-turbo,large-v3] [--runs N] [--threads 1,2,4]
// One row per shape and thread count (1, 2, all cores this process may run on, unless --threads lists others): the time
// to load the model and its resident memory, encoder ms per 30 s window, decoder ms per token (after a 4-token prefill,
// with the window's cross-attention cache), and the wait for a 10 s dictation (mel, encoder and 30 decoded tokens
// through Recognizer::transcribe), best of N. Beside them, the machine's own limits measured just before each row: the
// encoder's GFLOP/s and its share of the peak of the kernels it runs (the FMA peak for its float32 products, the
// vdpbf16ps or AMX tile peak for its bfloat16 ones, each product's time at its own peak), and the decoder's GB/s
// (weights and caches read per token) as a share of the read bandwidth. First, the window products' path chosen
// by measurement and each candidate's rate on one core.
#include "MachineRoofs.h"
#include "whisper/LogMel.h"
#include "whisper/Recognizer.h"
#include "whisper/tools/FixtureWriter.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <malloc.h>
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
    {"distil-large-v3", 128, 32, 2, 1280, 20},
    {"large-v3-turbo", 128, 32, 4, 1280, 20},
    {"large-v3", 128, 32, 32, 1280, 20},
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

struct EncoderWork {
    double f32, bf16; // flops of the products run in each precision
};

// The convolutions run in float32; the projections, the MLP and both of the attention's products in the
// model's window precision.
EncoderWork encoderWork(const Shape& s, qm::GemmPrecision precision) {
    const double t = 1500, frames = 3000, d = s.width, ffn = 4.0 * s.width;
    const double conv = 2 * frames * d * s.mels * 3 + 2 * t * d * d * 3;
    const double scores = 2 * t * t * d * s.encoderLayers, sums = scores;
    const double projections = (2 * t * d * 3 * d + 2 * t * d * d + 2 * 2 * t * d * ffn) * s.encoderLayers;
    if (precision == qm::GemmPrecision::Bf16) {
        return {conv, projections + scores + sums};
    }
    return {conv + sums + scores + projections, 0};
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
    std::string wanted = "tiny,base,small,distil-large-v3,large-v3-turbo,large-v3";
    int runs = 2;
    const unsigned cores = qm::ThreadPool::availableCores();
    std::vector<unsigned> threadCounts = {1};
    for (unsigned t : {2u, cores}) {
        if (t > threadCounts.back() && t <= cores) {
            threadCounts.push_back(t);
        }
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--shapes") {
            wanted = argv[i + 1];
        } else if (std::string(argv[i]) == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::string(argv[i]) == "--threads") {
            threadCounts.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');) {
                threadCounts.push_back(unsigned(std::max(1, std::atoi(item.c_str()))));
            }
        }
    }
    const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
    const auto root = base / ("quillmic-whisper-bench-" + std::to_string(getpid()));
    const qm::GemmPath path = qm::windowGemmPath();
    std::printf("machine: %s, %u cores, %s kernels, window products %s in %s\n", qm::cpuModelName().c_str(), cores,
                qm::gemmIsaName(qm::bestGemmIsa()), qm::gemmPathName(path), qm::gemmPrecisionName(path.precision));
    const qm::KernelChoiceResult choice = qm::windowGemmChoice();
    if (choice.measured.empty()) {
        std::printf("window path forced by QUILLMIC_GEMM_ISA\n");
    }
    for (const qm::KernelMeasurement& m : choice.measured) {
        std::printf("  %-12s %7.0f GFLOP/s a core%s%s\n", m.name.c_str(), m.rate,
                    m.name == choice.chosen ? " (chosen)" : "", choice.remembered ? " (remembered)" : "");
    }
    std::printf("%-15s %3s %8s %7s | %7s %6s %5s %5s | %7s %6s %4s | %8s %5s\n", "model", "thr", "load ms", "RSS MB",
                "enc ms", "GFLOP/s", "roof", "%roof", "dec ms", "GB/s", "%bw", "10 s ms", "RTF");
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
            std::printf("%-15s model file %.0f MB\n", shape.name, fileMB);
            for (unsigned threads : threadCounts) {
                qm::whisper::LoadOptions load;
                load.threads = threads;
                // What the allocator kept from the model before would hide this one's growth.
                malloc_trim(0);
                const double before = statusMB("VmRSS");
                const auto loadStart = std::chrono::steady_clock::now();
                auto recognizer = qm::whisper::Recognizer::load(folder, load);
                const double loadMs = msSince(loadStart);
                const double resident = statusMB("VmRSS") - before;
                qm::ThreadPool pool(threads);
                const auto mel = qm::whisper::logMelSpectrogram(dictation, shape.mels, pool);
                const auto window = qm::whisper::melWindow(mel, 0);

                // The roofs right before the row's figures, as the load on a shared machine drifts.
                const double fmaPeak = qm::bench::fmaPeakGflops(threads, 0.1);
                const bool tiles = recognizer->model().windowPath().isa == qm::GemmIsa::AmxBf16;
                const double bf16Peak =
                    tiles ? qm::bench::amxBf16PeakGflops(threads, 0.1) : qm::bench::bf16PeakGflops(threads, 0.1);
                const double bandwidth = qm::bench::readBandwidthGBs(threads, size_t(1) << 28);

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
                const EncoderWork work = encoderWork(shape, recognizer->model().windowPrecision());
                const double gflops = (work.f32 + work.bf16) / encodeMs / 1e6;
                const double roofMs = work.f32 / fmaPeak / 1e6 + (work.bf16 > 0 ? work.bf16 / bf16Peak / 1e6 : 0);
                const double gbs = decoderBytes(shape, 4 + tokens / 2) / tokenMs / 1e6;

                qm::whisper::DecodingOptions o;
                o.language = "en";
                o.skipSpecialTokens = true;
                o.withoutTimestamps = true;
                o.sampleLength = 30;
                o.temperatureFallbackCount = 0;
                o.noSpeechThreshold.reset();
                // The end of text is suppressed so every run decodes the full 30 tokens.
                o.suppressTokens = std::vector<int32_t>{50257};
                double waitMs = 1e30;
                for (int r = 0; r < runs; ++r) {
                    const auto t0 = std::chrono::steady_clock::now();
                    recognizer->transcribe(dictation, o);
                    waitMs = std::min(waitMs, msSince(t0));
                }
                std::printf("%-15s %3u %8.0f %7.0f | %7.0f %6.0f %5.0f %4.0f%% | %7.2f %6.1f %3.0f%% | %8.0f %5.3f\n",
                            shape.name, threads, loadMs, resident, encodeMs, gflops,
                            (work.f32 + work.bf16) / roofMs / 1e6, 100 * roofMs / encodeMs, tokenMs, gbs,
                            100 * gbs / bandwidth, waitMs, waitMs / 10000.0);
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
