#include "common/KernelChoice.h"
#include "common/Amx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace fs = std::filesystem;

namespace {

class KernelChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kernel-choice-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        file = (dir / "state" / "kernels.json").string();
        qm::setKernelChoiceFile(file);
    }
    void TearDown() override {
        qm::setKernelChoiceFile("");
        fs::remove_all(dir);
    }
    // Two candidates whose measurements are counted.
    std::vector<qm::KernelCandidate> candidates(double slowRate, double fastRate) {
        return {{"slow",
                 [this, slowRate] {
                     ++measurements;
                     return slowRate;
                 }},
                {"fast", [this, fastRate] {
                     ++measurements;
                     return fastRate;
                 }}};
    }
    fs::path dir;
    std::string file;
    int measurements = 0;
};

TEST_F(KernelChoiceTest, MeasuresOnceThenRemembersAcrossRuns) {
    const qm::KernelChoiceResult first = qm::chooseFastestKernel("test.gemm", candidates(1.0, 3.0));
    EXPECT_EQ(first.chosen, "fast");
    EXPECT_FALSE(first.remembered);
    ASSERT_EQ(first.measured.size(), 2u);
    EXPECT_EQ(first.measured[0].rate, 1.0);
    EXPECT_EQ(measurements, 2);

    // Kept under this CPU and this very program (its GNU build-id), so a rebuilt program measures again.
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex key(R"re("([^"|]+)\|([0-9a-f]{16,})\|test\.gemm\|slow\|fast")re");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(text, found, key)) << text;
    EXPECT_EQ(found[1], qm::cpuModelName());

    // The same process asks again: nothing measured.
    EXPECT_EQ(qm::chooseFastestKernel("test.gemm", candidates(9.0, 0.0)).chosen, "fast");
    EXPECT_EQ(measurements, 2);

    // A new run (the in-memory choices forgotten) reads the file.
    qm::setKernelChoiceFile(file);
    const qm::KernelChoiceResult again = qm::chooseFastestKernel("test.gemm", candidates(9.0, 0.0));
    EXPECT_TRUE(again.remembered);
    EXPECT_EQ(again.chosen, "fast");
    EXPECT_EQ(again.measured[1].rate, 3.0);
    EXPECT_EQ(measurements, 2);
}

TEST_F(KernelChoiceTest, AnotherCandidateListOrFamilyMeasuresAgain) {
    qm::chooseFastestKernel("test.gemm", candidates(1.0, 3.0));
    qm::setKernelChoiceFile(file);
    std::vector<qm::KernelCandidate> three = candidates(1.0, 3.0);
    three.push_back({"amx", [this] {
                         ++measurements;
                         return 30.0;
                     }});
    EXPECT_EQ(qm::chooseFastestKernel("test.gemm", three).chosen, "amx");
    EXPECT_EQ(qm::chooseFastestKernel("test.other", candidates(5.0, 2.0)).chosen, "slow");
    EXPECT_EQ(measurements, 7);
}

TEST_F(KernelChoiceTest, DamagedOrUnwritableFileOnlyCostsAMeasurement) {
    fs::create_directories(fs::path(file).parent_path());
    for (const char* damaged : {"{not json", "[1,2]", R"({"x": 3})"}) {
        std::ofstream(file) << damaged;
        qm::setKernelChoiceFile(file);
        measurements = 0;
        EXPECT_EQ(qm::chooseFastestKernel("test.gemm", candidates(2.0, 1.0)).chosen, "slow") << damaged;
        EXPECT_EQ(measurements, 2) << damaged;
    }
    // A folder in the file's place cannot be written: the choice still stands for this run.
    fs::remove(file);
    fs::create_directories(file);
    qm::setKernelChoiceFile(file);
    EXPECT_EQ(qm::chooseFastestKernel("test.gemm", candidates(1.0, 2.0)).chosen, "fast");
}

TEST_F(KernelChoiceTest, TieKeepsTheFirstCandidate) {
    EXPECT_EQ(qm::chooseFastestKernel("test.tie", candidates(2.0, 2.0)).chosen, "slow");
    EXPECT_THROW(qm::chooseFastestKernel("test.none", {}), std::invalid_argument);
}

TEST(Amx, ReasonIsGivenExactlyWhenUnusable) {
    for (qm::AmxKind kind : {qm::AmxKind::Bf16, qm::AmxKind::Int8}) {
        EXPECT_EQ(qm::amxUsable(kind), qm::amxUnavailableReason(kind).empty());
    }
    EXPECT_FALSE(qm::cpuModelName().empty());
}

TEST(Amx, TileConfigurationLoadsAndReleases) {
    if (!qm::amxUsable(qm::AmxKind::Bf16)) {
        GTEST_SKIP() << "no AMX here: " << qm::amxUnavailableReason(qm::AmxKind::Bf16);
    }
    // Palette 1, tile 0 of 16 rows of 64 bytes.
    alignas(64) static unsigned char config[64] = {1};
    config[16] = 64;
    config[48] = 16;
    qm::amxLoadTileConfig(config);
    qm::amxLoadTileConfig(config); // already loaded: no second load
    alignas(64) float zeros[16][16];
    __asm__ volatile("tilezero %%tmm0\n\ttilestored %%tmm0, (%0,%1,1)" : : "r"(zeros), "r"(size_t(64)) : "memory");
    EXPECT_EQ(zeros[15][15], 0.0f);
    qm::amxReleaseTiles();
}

} // namespace
