// Transcribes a 16 kHz mono WAV or raw float32 file with a Whisper model folder, and dumps intermediate
// values as raw little-endian float32 for comparison with other implementations.
//   whisper-run [options] MODEL_DIR AUDIO
//     --language CODE     language (default: detect)      --translate       translate to English
//     --temperature T     first temperature (default 0)   --fallbacks N     fallback count (default 5)
//     --sample-length N   tokens per window (default 224) --threads N       worker threads (0: all)
//     --prompt TEXT       prompt text after <|startofprev|>
//     --tokens            print the token ids of each window
//     --dump-mel FILE     write the first window's log-mel [bands][3000]
//     --dump-encoder FILE write the first window's encoder output [1500][width]
//     --dump-logits FILE --logit-tokens ID,ID,...   write the decoder logits [tokens][vocab] of those tokens
#include "whisper/LogMel.h"
#include "whisper/Recognizer.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

std::vector<float> readAudio(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> samples;
    if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
        std::memcmp(bytes.data() + 8, "WAVE", 4) == 0) {
        size_t at = 12;
        uint16_t format = 0, channels = 0, bits = 0;
        uint32_t rate = 0;
        while (at + 8 <= bytes.size()) {
            uint32_t size;
            std::memcpy(&size, bytes.data() + at + 4, 4);
            const std::string id(bytes.data() + at, 4);
            const size_t body = at + 8;
            if (body + size > bytes.size()) {
                size = uint32_t(bytes.size() - body);
            }
            if (id == "fmt " && size >= 16) {
                std::memcpy(&format, bytes.data() + body, 2);
                std::memcpy(&channels, bytes.data() + body + 2, 2);
                std::memcpy(&rate, bytes.data() + body + 4, 4);
                std::memcpy(&bits, bytes.data() + body + 14, 2);
            } else if (id == "data") {
                if (rate != 16000 || channels != 1) {
                    throw std::runtime_error("WAV must be 16 kHz mono");
                }
                if (format == 1 && bits == 16) {
                    for (size_t i = 0; i + 1 < size; i += 2) {
                        int16_t v;
                        std::memcpy(&v, bytes.data() + body + i, 2);
                        samples.push_back(float(v) / 32768.0f);
                    }
                } else if (format == 3 && bits == 32) {
                    samples.resize(size / 4);
                    std::memcpy(samples.data(), bytes.data() + body, samples.size() * 4);
                } else {
                    throw std::runtime_error("WAV must be 16-bit PCM or 32-bit float");
                }
                return samples;
            }
            at = body + size + (size & 1);
        }
        throw std::runtime_error("WAV without data");
    }
    samples.resize(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

void writeF32(const std::string& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * 4));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace

int main(int argc, char** argv) {
    qm::whisper::DecodingOptions options;
    options.detectLanguage = true;
    options.skipSpecialTokens = true;
    options.withoutTimestamps = true;
    qm::whisper::LoadOptions load;
    std::string model, audioPath, melFile, encoderFile, logitsFile, prompt;
    std::vector<int32_t> logitTokens;
    bool printTokens = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) {
                    throw std::invalid_argument(arg + " needs a value");
                }
                return argv[++i];
            };
            if (arg == "--language") {
                options.language = value();
                options.detectLanguage = false;
            } else if (arg == "--translate") {
                options.task = qm::whisper::Task::Translate;
            } else if (arg == "--temperature") {
                options.temperature = std::stof(value());
            } else if (arg == "--fallbacks") {
                options.temperatureFallbackCount = std::stoi(value());
            } else if (arg == "--sample-length") {
                options.sampleLength = std::stoi(value());
            } else if (arg == "--threads") {
                load.threads = unsigned(std::stoi(value()));
            } else if (arg == "--prompt") {
                prompt = value();
            } else if (arg == "--tokens") {
                printTokens = true;
            } else if (arg == "--dump-mel") {
                melFile = value();
            } else if (arg == "--dump-encoder") {
                encoderFile = value();
            } else if (arg == "--dump-logits") {
                logitsFile = value();
            } else if (arg == "--logit-tokens") {
                std::stringstream list(value());
                std::string item;
                while (std::getline(list, item, ',')) {
                    logitTokens.push_back(std::stoi(item));
                }
            } else if (!arg.starts_with("--") && model.empty()) {
                model = arg;
            } else if (!arg.starts_with("--") && audioPath.empty()) {
                audioPath = arg;
            } else {
                throw std::invalid_argument("unknown argument " + arg);
            }
        }
        if (model.empty() || audioPath.empty() || (!logitsFile.empty() && logitTokens.empty())) {
            std::cerr << "usage: whisper-run [options] MODEL_DIR AUDIO (see the source header for options)\n";
            return 2;
        }
        const auto samples = readAudio(audioPath);
        auto recognizer = qm::whisper::Recognizer::load(model, load);
        if (!prompt.empty()) {
            for (int32_t id : recognizer->tokenizer()->encode(" " + prompt)) {
                if (id < recognizer->specialTokenBegin()) {
                    options.promptTokens.push_back(id);
                }
            }
        }
        if (!melFile.empty() || !encoderFile.empty() || !logitsFile.empty()) {
            qm::ThreadPool pool(load.threads);
            const auto mel = qm::whisper::logMelSpectrogram(samples, recognizer->config().melBands, pool);
            const auto window = qm::whisper::melWindow(mel, 0);
            if (!melFile.empty()) {
                writeF32(melFile, window);
            }
            if (!encoderFile.empty() || !logitsFile.empty()) {
                const auto encoded = recognizer->model().encode(window, pool);
                if (!encoderFile.empty()) {
                    writeF32(encoderFile, encoded);
                }
                if (!logitsFile.empty()) {
                    qm::whisper::DecoderState state(recognizer->model(), encoded, pool);
                    writeF32(logitsFile, state.forward(logitTokens, true));
                }
            }
        }
        const auto start = std::chrono::steady_clock::now();
        const auto results = recognizer->transcribe(samples, options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const auto& r : results) {
            if (printTokens) {
                std::cout << "[" << r.start << "-" << r.end << "s " << r.language << " t=" << r.temperature
                          << " avg_logprob=" << r.avgLogProb << " no_speech=" << r.noSpeechProb
                          << " compression=" << r.compressionRatio << "] tokens:";
                for (int32_t id : r.tokens) {
                    std::cout << ' ' << id;
                }
                std::cout << '\n';
            }
            std::cout << r.text << '\n';
        }
        std::cerr << "transcribed " << double(samples.size()) / 16000.0 << " s in " << seconds << " s\n";
    } catch (const std::exception& e) {
        std::cerr << "whisper-run: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
