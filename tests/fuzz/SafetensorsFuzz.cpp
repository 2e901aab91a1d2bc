// A downloaded model.safetensors: header, offsets and shapes.
#include "FuzzInput.h"

#include "common/FormatError.h"
#include "common/Safetensors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = qm::fuzz::writeFile("model.safetensors", qm::fuzz::text(data, size));
    try {
        const auto st = qm::SafetensorsFile::open(file);
        for (const qm::Tensor& t : st.tensors()) {
            if (t.elementCount() <= 4096 &&
                (t.dtype == qm::DType::F32 || t.dtype == qm::DType::F16 || t.dtype == qm::DType::BF16)) {
                (void)qm::toFloat32(t);
            }
        }
    } catch (const qm::FormatError&) {
    }
    return 0;
}
