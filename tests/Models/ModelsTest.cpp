#include "Models/TranscriptionState.h"
#include "Models/WhisperModel.h"

#include <gtest/gtest.h>

namespace {

TEST(TranscriptionState, EqualityComparesErrorMessages) {
    using S = TranscriptionState;
    EXPECT_EQ(S::recording(), S::recording());
    EXPECT_EQ(S(), S::idle());
    EXPECT_EQ(S::error("x"), S::error("x"));
    EXPECT_NE(S::error("x"), S::error("y"));
    EXPECT_NE(S::error(""), S::idle());
    EXPECT_NE(S::transcribing(), S::formatting());
}

TEST(TranscriptionState, DescriptionAndStatusTexts) {
    struct Case {
        TranscriptionState state;
        const char* description;
        const char* status;
    };
    const Case cases[] = {
        {TranscriptionState::idle(), "Ready", "Ready"},
        {TranscriptionState::recording(), "Recording...", "Recording..."},
        {TranscriptionState::transcribing(), "Transcribing...", "Transcribing..."},
        {TranscriptionState::formatting(), "Formatting...", "Formatting..."},
        {TranscriptionState::error(""), "Error: ", "Error: "},
        {TranscriptionState::error("Mic busy"), "Error: Mic busy", "Error: Mic busy"},
        // The message is an argument, never a format.
        {TranscriptionState::error("50%d done %@"), "Error: 50%d done %@", "Error: 50%d done %@"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.state.description(), QString::fromUtf8(c.description));
        EXPECT_EQ(c.state.localizedStatus(), QString::fromUtf8(c.status));
    }
}

TEST(WhisperModelCatalog, LooksUpByExactId) {
    ASSERT_EQ(WhisperModelCatalog::all().size(), 3);
    EXPECT_EQ(WhisperModelCatalog::all()[0].id, WhisperModelCatalog::smallestId);
    EXPECT_EQ(WhisperModelCatalog::all()[1].id, WhisperModelCatalog::defaultId);
    EXPECT_EQ(WhisperModelCatalog::model("openai_whisper-large-v3-v20240930")->name, "Quillmic Large");
    EXPECT_EQ(WhisperModelCatalog::model(WhisperModelCatalog::defaultId)->msPerSecond, 63);
    for (const char* id : {"", "OPENAI_whisper-large-v3-v20240930_turbo", "distil-whisper_distil-large-v3_turbo ",
                           "openai_whisper-large-v3"}) {
        EXPECT_FALSE(WhisperModelCatalog::model(QString::fromUtf8(id))) << id;
    }
}

TEST(WhisperModelCatalog, DetailLine) {
    const auto& all = WhisperModelCatalog::all();
    EXPECT_EQ(WhisperModelCatalog::detail(all[0]),
              QString::fromUtf8("~90% accuracy · 50 ms per second of speech · ~600 MB"));
    EXPECT_EQ(WhisperModelCatalog::detail(all[1]),
              QString::fromUtf8("~91% accuracy · 63 ms per second of speech · ~1.6 GB"));
    EXPECT_EQ(WhisperModelCatalog::detail(all[2]),
              QString::fromUtf8("~92% accuracy · 83 ms per second of speech · ~3 GB"));
}

} // namespace
