// A downloaded tokenizer.json, then a round of encoding and decoding with whatever it defines. After a NUL byte
// (which JSON cannot hold) the input names the text to encode, so the fuzzer also varies the text and its length.
#include "FuzzInput.h"

#include "common/FormatError.h"
#include "common/Tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = qm::fuzz::text(data, size);
    const size_t nul = input.find('\0');
    const std::string_view json = input.substr(0, nul);
    const std::string_view text =
        nul == std::string_view::npos ? "Hello, wörld! 123 \xe2\x96\x81 <|im_end|>" : input.substr(nul + 1);
    try {
        const auto tok = qm::Tokenizer::fromJson(json);
        const auto ids = tok.encode(text);
        (void)tok.decode(ids, true);
        (void)tok.decode(ids, false);
    } catch (const qm::FormatError&) {
    }
    return 0;
}
