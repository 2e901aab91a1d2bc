// A downloaded tokenizer.json, then a round of encoding and decoding with whatever it defines.
#include "FuzzInput.h"

#include "common/FormatError.h"
#include "common/Tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto tok = qm::Tokenizer::fromJson(qm::fuzz::text(data, size));
        const auto ids = tok.encode("Hello, wörld! 123 \xe2\x96\x81 <|im_end|>");
        (void)tok.decode(ids, true);
        (void)tok.decode(ids, false);
    } catch (const qm::FormatError&) {
    }
    return 0;
}
