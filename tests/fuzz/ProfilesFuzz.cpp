// The stored profile list and application map: what decodes must encode to the same values again.
#include "FuzzInput.h"

#include "Models/FormattingProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto profiles = FormattingProfile::decodeList(json)) {
        const auto again = FormattingProfile::decodeList(FormattingProfile::encodeList(*profiles));
        if (!again || again->size() != profiles->size()) {
            __builtin_trap();
        }
        for (qsizetype i = 0; i < profiles->size(); ++i) {
            if (again->at(i).id != profiles->at(i).id || again->at(i).name != profiles->at(i).name ||
                again->at(i).systemInstruction != profiles->at(i).systemInstruction) {
                __builtin_trap();
            }
        }
    }
    if (const auto map = FormattingProfile::decodeMap(json)) {
        const auto again = FormattingProfile::decodeMap(FormattingProfile::encodeMap(*map));
        if (!again || *again != *map) {
            __builtin_trap();
        }
    }
    return 0;
}
