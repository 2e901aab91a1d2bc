// A downloaded model.safetensors: header, offsets and shapes, and the float tensors converted and packed as the
// engines load them.
#include "FuzzInput.h"

#include "common/FormatError.h"
#include "common/Gemm.h"
#include "common/Safetensors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = qm::fuzz::writeFile("model.safetensors", qm::fuzz::text(data, size));
    try {
        const auto st = qm::SafetensorsFile::open(file);
        for (const qm::Tensor& t : st.tensors()) {
            if (t.elementCount() <= 4096 &&
                (t.dtype == qm::DType::F32 || t.dtype == qm::DType::F16 || t.dtype == qm::DType::BF16)) {
                (void)qm::toFloat32(t);
                // A zero dimension lets the other be huge; the engines pack only shapes their config names.
                if (t.shape.size() == 2 && t.shape[0] <= 4096 && t.shape[1] <= 4096) {
                    (void)qm::PackedMatrix::fromRows(t.dtype, t.data, size_t(t.shape[0]), size_t(t.shape[1]));
                }
            }
        }
    } catch (const qm::FormatError&) {
    }
    return 0;
}
