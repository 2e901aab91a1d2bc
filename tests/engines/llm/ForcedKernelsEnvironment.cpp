// A run that forces the language model's products onto AMX tiles (QUILLMIC_LLM_ISA=amx-int8) on a machine without
// them would test the measured choice twice under a misleading name: it says that it was skipped, and why, instead.

#include "common/Amx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

class ForcedKernelsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* forced = std::getenv("QUILLMIC_LLM_ISA");
        if (forced && std::strcmp(forced, "amx-int8") == 0 && !qm::amxUsable(qm::AmxKind::Int8)) {
            GTEST_SKIP() << "QUILLMIC_LLM_ISA=amx-int8, but AMX int8 tiles are unavailable: "
                         << qm::amxUnavailableReason(qm::AmxKind::Int8);
        }
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ForcedKernelsEnvironment);

} // namespace
