#pragma once

// The engine tests run once more with QUILLMIC_GEMM_ISA=amx-bf16, so the fixtures pass on the AMX tiles whichever
// path the machine would choose. There every window product must be on the tiles; on a CPU or kernel without them
// the whole run is skipped, saying why.

#include "common/Amx.h"
#include "common/Gemm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

class ForcedTilesEnvironment : public testing::Environment {
public:
    void SetUp() override {
        const char* forced = std::getenv("QUILLMIC_GEMM_ISA");
        if (!forced || std::string_view(forced) != qm::gemmIsaName(qm::GemmIsa::AmxBf16)) {
            return;
        }
        if (!qm::gemmIsaSupported(qm::GemmIsa::AmxBf16)) {
            GTEST_SKIP() << "no AMX bfloat16 tiles here: " << qm::amxUnavailableReason(qm::AmxKind::Bf16);
        }
        ASSERT_EQ(qm::windowGemmPath().isa, qm::GemmIsa::AmxBf16);
        ASSERT_EQ(qm::windowGemmPath(qm::GemmPrecision::Bf16).isa, qm::GemmIsa::AmxBf16);
    }
};
