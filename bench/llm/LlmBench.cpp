// Prefill and decode speed of the language-model runtime on random 4-bit weights in the shapes of the catalogue
// models, for one thread and for all cores, against the machine's read bandwidth measured in the same run:
// decode's effective bandwidth (weight bytes read per token times tokens per second) as a share of it, prefill of
// 64 and 512 tokens, and one formatting: the plain profile's prompt around a 25-word dictation through the
// model's chat template, then a 40-token answer, cold and with the previous formatting's prompt cached. On all
// cores every figure is the best of three rounds.
//
//     llm_bench [model-name-substring]

#include "CatalogueTemplates.h"
#include "PoolBandwidth.h"
#include "Random.h"
#include "llm/ChatTemplate.h"
#include "llm/Decoder.h"
#include "llm/PackedKernels.h"
#include "llm/PromptCache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>

using namespace qm;
using namespace qm::llm;

namespace {

struct Shape {
    const char* name;
    Architecture architecture;
    int hidden, intermediate, layers, heads, kvHeads, vocab;
    bool tied;
    const char* chatTemplate;
    const char* bos;
    const char* eos;
};

const Shape shapes[] = {
    {"Qwen2.5-0.5B-Instruct-4bit", Architecture::Qwen2, 896, 4864, 24, 14, 2, 151936, true, llm::test::qwen25Template,
     "", "<|im_end|>"},
    {"Qwen2.5-1.5B-Instruct-4bit", Architecture::Qwen2, 1536, 8960, 28, 12, 2, 151936, true, llm::test::qwen25Template,
     "", "<|im_end|>"},
    {"Phi-3.5-mini-instruct-4bit", Architecture::Phi3, 3072, 8192, 32, 32, 32, 32064, false, llm::test::phi35Template,
     "<s>", "<|endoftext|>"},
};

using bench::nextRandom;

Linear randomLinear(int64_t rows, int64_t cols) {
    const int groupSize = 64;
    std::vector<uint32_t> words(static_cast<size_t>(rows * cols / 8));
    for (size_t i = 0; i < words.size(); i += 2) {
        const uint64_t r = nextRandom();
        words[i] = static_cast<uint32_t>(r);
        if (i + 1 < words.size()) {
            words[i + 1] = static_cast<uint32_t>(r >> 32);
        }
    }
    const size_t groups = static_cast<size_t>(rows * cols / groupSize);
    // Codes average 7.5: scale and bias keep the values near zero so activations stay finite.
    std::vector<float> scales(groups, 0.02f / std::sqrt(static_cast<float>(cols) / 1024.0f));
    std::vector<float> biases(groups, -7.5f * scales[0]);
    return Linear(
        QuantizedMatrix::own(std::move(words), std::move(scales), std::move(biases), rows, cols, 4, groupSize));
}

ModelConfig configOf(const Shape& s) {
    ModelConfig c;
    c.architecture = s.architecture;
    c.hiddenSize = s.hidden;
    c.intermediateSize = s.intermediate;
    c.layerCount = s.layers;
    c.headCount = s.heads;
    c.kvHeadCount = s.kvHeads;
    c.headDim = s.hidden / s.heads;
    c.vocabSize = s.vocab;
    c.tieWordEmbeddings = s.tied;
    c.rotaryDim = c.headDim;
    c.ropeTheta = s.architecture == Architecture::Qwen2 ? 1000000.0f : 10000.0f;
    if (s.architecture == Architecture::Phi3) {
        c.ropeShortFactor.assign(static_cast<size_t>(c.headDim / 2), 1.0f);
        c.ropeLongFactor.assign(static_cast<size_t>(c.headDim / 2), 4.0f);
        c.originalMaxPositions = 4096;
        c.ropeAttentionFactor = 1.19f;
    }
    c.quantization = {true, 4, 64};
    return c;
}

DecoderWeights randomWeights(const ModelConfig& c) {
    DecoderWeights w;
    const int64_t qDim = int64_t{c.headCount} * c.headDim;
    const int64_t kvDim = int64_t{c.kvHeadCount} * c.headDim;
    w.embed = randomLinear(c.vocabSize, c.hiddenSize);
    for (int l = 0; l < c.layerCount; ++l) {
        DecoderLayer layer;
        layer.inputNorm.assign(static_cast<size_t>(c.hiddenSize), 1.0f);
        layer.postNorm.assign(static_cast<size_t>(c.hiddenSize), 1.0f);
        layer.o = randomLinear(c.hiddenSize, qDim);
        layer.down = randomLinear(c.hiddenSize, c.intermediateSize);
        if (c.architecture == Architecture::Qwen2) {
            layer.q = randomLinear(qDim, c.hiddenSize);
            layer.k = randomLinear(kvDim, c.hiddenSize);
            layer.v = randomLinear(kvDim, c.hiddenSize);
            layer.qBias.assign(static_cast<size_t>(qDim), 0.0f);
            layer.kBias.assign(static_cast<size_t>(kvDim), 0.0f);
            layer.vBias.assign(static_cast<size_t>(kvDim), 0.0f);
            layer.gate = randomLinear(c.intermediateSize, c.hiddenSize);
            layer.up = randomLinear(c.intermediateSize, c.hiddenSize);
        } else {
            layer.qkv = randomLinear(qDim + 2 * kvDim, c.hiddenSize);
            layer.gateUp = randomLinear(2 * int64_t{c.intermediateSize}, c.hiddenSize);
        }
        w.layers.push_back(std::move(layer));
    }
    w.finalNorm.assign(static_cast<size_t>(c.hiddenSize), 1.0f);
    if (!c.tieWordEmbeddings) {
        w.lmHead = randomLinear(c.vocabSize, c.hiddenSize);
    }
    return w;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The formatter's prompt for the plain profile, as the formatting service builds it.
std::string formattingPrompt(const std::string& dictation) {
    return "You are formatting dictated text for this context: Plain.\n"
           "Fix punctuation and capitalisation, and break the text into paragraphs. Do not change the meaning or the "
           "style.\n"
           "Write the result in the SAME LANGUAGE as the input. Never translate.\n"
           "If the speech contains formatting instructions (\"new paragraph\", \"as a list\", \"drop the last "
           "sentence\", \"make it shorter\", \"more formal\") \u2014 apply them and do NOT include the instructions "
           "themselves in the result. Such instructions may be spoken in the language of the dictation rather than "
           "in English.\n"
           "Do not add new meaning and do not reply to the content.\n"
           "Output rule, and it overrides everything else: return the finished text and NOTHING else. No preface, no "
           "summary of what you changed, no note in brackets, no \"the text remains in Russian\", no surrounding "
           "quotes. If you have nothing to change, return the text unchanged. A single word of commentary is a "
           "failure, because whatever you write is typed straight into the user's document.\n"
           "\n"
           "Text:\n" +
           dictation +
           "\n"
           "\n"
           "Result:";
}

// Random weights have no tokenizer to speak of: ids stand in for the real one's, one per word, per punctuation
// mark and per special token, which for English text is close to what the models' BPE vocabularies give.
std::vector<int32_t> pseudoTokens(const std::string& text, int32_t vocab) {
    std::vector<int32_t> ids;
    std::unordered_map<std::string, int32_t> seen;
    std::string piece;
    const auto flush = [&] {
        if (piece.empty()) {
            return;
        }
        const auto [it, added] = seen.emplace(piece, static_cast<int32_t>(std::hash<std::string>{}(piece) % vocab));
        ids.push_back(it->second);
        piece.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<' && text.compare(i, 2, "<|") == 0) {
            flush();
            const size_t end = text.find("|>", i);
            piece = text.substr(i, end == std::string::npos ? 1 : end + 2 - i);
            i += piece.size() - 1;
            flush();
        } else if (std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80)) {
            piece += c;
        } else {
            flush();
            if (c != ' ') {
                piece = std::string(1, c);
                flush();
            }
        }
    }
    flush();
    return ids;
}

const char* const dictations[] = {
    "so i think we should meet on thursday at ten and go through the budget again because the numbers from last week "
    "did not add up",
    "please send the draft to anna before friday and tell her that the second chapter still needs a proper ending "
    "and some more examples",
};

int32_t argmax(const std::vector<float>& logits) {
    return static_cast<int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

std::vector<int32_t> randomTokens(size_t n, int32_t vocab) {
    std::vector<int32_t> tokens(n);
    for (int32_t& t : tokens) {
        t = static_cast<int32_t>(nextRandom() % static_cast<uint64_t>(vocab));
    }
    return tokens;
}

// Seconds for the prompt's prefill through `cache` and `answer` greedy tokens after it.
double formatting(const Decoder& decoder, PromptCache& cache, const std::vector<int32_t>& prompt, int answer) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> logits = cache.prefill(decoder, prompt, 512);
    for (int i = 0; i < answer; ++i) {
        logits = cache.append(decoder, argmax(logits));
    }
    return seconds(start);
}

void run(const Shape& shape, unsigned threads) {
    ThreadPool pool(threads);
    const double roof = qm::bench::poolReadBandwidthGBs(pool);
    const ModelConfig config = configOf(shape);
    Decoder decoder(config, randomWeights(config), pool);
    const size_t bytes = decoder.weights().bytesPerToken();

    // All cores: the best of three rounds, as the read bandwidth is, so a round the machine's other work slows
    // weighs as little on the figures as on their roof. One thread: one round, which is long already.
    const int rounds = threads == 1 ? 1 : 3;
    double prefill[2] = {0.0, 0.0};
    const int prefillTokens[2] = {64, 512};
    KvCache cache = decoder.newCache();
    std::vector<float> logits;
    for (int i = 0; i < 2; ++i) {
        const std::vector<int32_t> prompt = randomTokens(static_cast<size_t>(prefillTokens[i]), config.vocabSize);
        for (int round = 0; round < rounds; ++round) {
            cache = decoder.newCache();
            const auto start = std::chrono::steady_clock::now();
            logits = decoder.forward(prompt, cache);
            prefill[i] = std::max(prefill[i], prefillTokens[i] / seconds(start));
        }
    }

    // After the 512-token prompt.
    const int decodeTokens = threads == 1 ? 16 : 32;
    double decode = 0.0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < decodeTokens; ++i) {
            const int32_t next[] = {argmax(logits)};
            logits = decoder.forward(next, cache);
        }
        decode = std::max(decode, decodeTokens / seconds(start));
    }
    const double decodeBandwidth = decode * static_cast<double>(bytes) / 1e9;

    const ChatTemplate chat = ChatTemplate::parse(shape.chatTemplate);
    const std::vector<int32_t> first =
        pseudoTokens(chat.renderUserMessage(formattingPrompt(dictations[0]), shape.bos, shape.eos), config.vocabSize);
    const std::vector<int32_t> second =
        pseudoTokens(chat.renderUserMessage(formattingPrompt(dictations[1]), shape.bos, shape.eos), config.vocabSize);
    double cold = INFINITY, cached = INFINITY;
    int64_t reused = 0;
    for (int round = 0; round < rounds; ++round) {
        PromptCache prompts;
        cold = std::min(cold, formatting(decoder, prompts, first, 40));
        cached = std::min(cached, formatting(decoder, prompts, second, 40));
        reused = prompts.reusedTokens();
    }

    std::printf("%-27s threads %u  read %5.1f GB/s  weights %6.1f MB  prefill 64: %6.1f tok/s  512: %6.1f tok/s  "
                "decode %6.2f tok/s = %5.1f GB/s (%3.0f%%)  formatting %zu+40 tokens: cold %5.2f s, cached (%lld) "
                "%5.2f s\n",
                shape.name, threads, roof, static_cast<double>(bytes) / 1e6, prefill[0], prefill[1], decode,
                decodeBandwidth, 100.0 * decodeBandwidth / roof, second.size(), cold, static_cast<long long>(reused),
                cached);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("integer kernels: %s; %u cores\n", packed::choiceSummary().c_str(), cores);
    for (const Shape& shape : shapes) {
        if (argc > 1 && !std::strstr(shape.name, argv[1])) {
            continue;
        }
        run(shape, 1);
        run(shape, cores);
    }
    return 0;
}
