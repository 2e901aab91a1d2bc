// Writes a small Whisper model folder in the real formats, for tests and manual checks.
//   whisper-fixture --random [--mels 80|128] [--layers N] [--width W] [--heads H] [--f32] [--seed S] OUT_DIR
//   whisper-fixture --crafted OUT_DIR
//   whisper-fixture --long-take OUT_DIR
#include "whisper/tools/FixtureWriter.h"

#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    qm::whisper::FixtureShape shape;
    bool crafted = false, random = false, longTake = false;
    std::string out;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto value = [&]() -> int {
                if (i + 1 >= argc) {
                    throw std::invalid_argument(arg + " needs a value");
                }
                return std::stoi(argv[++i]);
            };
            if (arg == "--random") {
                random = true;
            } else if (arg == "--crafted") {
                crafted = true;
            } else if (arg == "--long-take") {
                longTake = true;
            } else if (arg == "--mels") {
                shape.melBands = value();
            } else if (arg == "--layers") {
                shape.encoderLayers = shape.decoderLayers = value();
            } else if (arg == "--width") {
                shape.width = value();
            } else if (arg == "--heads") {
                shape.heads = value();
            } else if (arg == "--seed") {
                shape.seed = uint32_t(value());
            } else if (arg == "--f32") {
                shape.dtype = qm::DType::F32;
            } else if (!arg.starts_with("--") && out.empty()) {
                out = arg;
            } else {
                throw std::invalid_argument("unknown argument " + arg);
            }
        }
        if (out.empty() || int(random) + int(crafted) + int(longTake) != 1 ||
            (shape.melBands != 80 && shape.melBands != 128) || shape.width % shape.heads != 0) {
            std::cerr << "usage: whisper-fixture --random [--mels 80|128] [--layers N] [--width W] [--heads H] "
                         "[--f32] [--seed S] OUT_DIR\n       whisper-fixture --crafted|--long-take OUT_DIR\n";
            return 2;
        }
        if (crafted) {
            qm::whisper::writeCraftedModel(out);
        } else if (longTake) {
            qm::whisper::writeCraftedLongTakeModel(out);
        } else {
            qm::whisper::writeRandomModel(out, shape);
        }
    } catch (const std::exception& e) {
        std::cerr << "whisper-fixture: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
