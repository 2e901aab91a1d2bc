#include "App/AppState.h"
#include "../../support/TestHome.h"
#include "Models/FormattingDefaults.h"
#include "Models/WhisperModel.h"
#include "Platform/Console.h"
#include "Platform/SettingsStore.h"
#include "Platform/fake/FakeDesktopNotifier.h"
#include "Services/L10n.h"
#include "Services/TranscriptionService.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const char* proxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};

class AppStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The services and the login item look at these; keep them inside the test's folder.
        ASSERT_TRUE(TestHome::use(dir));
        for (const char* name : proxyVariables) {
            qunsetenv(name);
        }
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { Console::setObserver(nullptr); }

    QString path() const { return dir.filePath("config/Quillmic/settings.json"); }
    // A store holding the given values, written the way the app writes them.
    std::unique_ptr<SettingsStore> storeWith(const QVariantMap& values) {
        {
            SettingsStore seed(path());
            for (auto it = values.begin(); it != values.end(); ++it) {
                seed.setValue(it.key(), it.value());
            }
        }
        return std::make_unique<SettingsStore>(path());
    }

    QTemporaryDir dir;
};

TEST_F(AppStateTest, AFreshStoreGivesTheDefaultsAndWritesNothing) {
    SettingsStore store(path());
    AppState state(store);
    EXPECT_EQ(state.selectedModel(), "openai_whisper-large-v3-v20240930_turbo");
    EXPECT_EQ(state.language(), "en");
    EXPECT_FALSE(state.useSimulateKeypresses());
    EXPECT_TRUE(state.customVocabulary().isEmpty());
    EXPECT_TRUE(state.muteAudioWhileRecording());
    EXPECT_TRUE(state.showFloatingWidget());
    EXPECT_FALSE(state.onboardingCompleted());
    EXPECT_FALSE(state.launchAtLogin());
    EXPECT_EQ(state.selectedMicrophoneUID(), "");
    EXPECT_FALSE(state.formattingEnabled());
    EXPECT_EQ(state.formattingModelId(), "mlx-community/Qwen2.5-1.5B-Instruct-4bit");
    EXPECT_EQ(state.formattingProfiles(), FormattingDefaults::profiles());
    EXPECT_EQ(state.appProfileMap().size(), 9);
    EXPECT_FALSE(state.proxyEnabled());
    EXPECT_EQ(state.proxyHost(), "127.0.0.1");
    EXPECT_EQ(state.proxyPort(), "1087");
    EXPECT_EQ(state.proxyType(), AppState::ProxyType::http);
    EXPECT_EQ(state.streamingMode(), AppState::StreamingMode::never);
    EXPECT_EQ(state.transcriptionState(), TranscriptionState::idle());
    EXPECT_EQ(state.errorMessage(), std::nullopt);
    EXPECT_EQ(state.modelLoadProgress(), 0);
    EXPECT_FALSE(state.isModelLoaded());
    EXPECT_TRUE(store.keys().isEmpty());
    EXPECT_FALSE(QFile::exists(path()));
    ASSERT_NE(state.coordinator(), nullptr);
    ASSERT_NE(state.streamingTranscriber(), nullptr);
}

TEST_F(AppStateTest, TheDefaultLanguageFollowsTheSystemWhenThePickersOfferIt) {
    struct Case {
        QLocale locale;
        const char* expected;
    };
    const Case cases[] = {{QLocale(QLocale::German, QLocale::Germany), "de"},
                          {QLocale(QLocale::Portuguese, QLocale::Brazil), "en"},
                          {QLocale(QLocale::Serbian, QLocale::Serbia), "sr"},
                          {QLocale(QLocale::Japanese, QLocale::Japan), "ja"},
                          {QLocale::c(), "en"}};
    for (const Case& c : cases) {
        QLocale::setDefault(c.locale);
        SettingsStore store(path());
        EXPECT_EQ(AppState(store).language(), c.expected) << c.locale.name().toStdString();
    }
}

TEST_F(AppStateTest, StoredValuesAndTheirReadRules) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto store = storeWith({
        {"selectedModel", QStringLiteral("whisper-tiny")},
        {"language", QStringLiteral("")},
        {"useSimulateKeypresses", QStringLiteral("true")}, // not a Boolean: the default
        {"muteAudioWhileRecording", 0},                    // not a Boolean: the default
        {"showFloatingWidget", false},
        {"onboardingCompleted", QStringLiteral("yes")}, // the plain Boolean read converts
        {"customVocabulary", QStringLiteral("Kubernetes")},
        {"selectedMicrophoneUID", QStringLiteral("alsa_input.usb-mic")},
        {"formattingModelId", QStringLiteral("someone/not-in-the-catalogue")},
        {"proxyType", QStringLiteral("socks5")},
        {"streamingMode", QStringLiteral("handsFree")},
        {"appProfileMap", QByteArray("{}")},
        {"formattingProfiles", QByteArray("[]")},
        {"launchAtLogin", true}, // never read back
    });
    const QByteArray before = [&] {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    AppState state(*store);
    EXPECT_EQ(state.selectedModel(), WhisperModelCatalog::defaultId);
    EXPECT_EQ(store->stringValue("selectedModel"), "whisper-tiny");
    EXPECT_EQ(state.language(), "");
    EXPECT_FALSE(state.useSimulateKeypresses());
    EXPECT_TRUE(state.muteAudioWhileRecording());
    EXPECT_FALSE(state.showFloatingWidget());
    EXPECT_TRUE(state.onboardingCompleted());
    EXPECT_TRUE(state.customVocabulary().isEmpty());
    EXPECT_EQ(state.selectedMicrophoneUID(), "alsa_input.usb-mic");
    EXPECT_EQ(state.formattingModelId(), "someone/not-in-the-catalogue");
    EXPECT_EQ(state.proxyType(), AppState::ProxyType::http);
    EXPECT_EQ(state.streamingMode(), AppState::StreamingMode::handsFree);
    EXPECT_TRUE(state.appProfileMap().isEmpty());
    EXPECT_EQ(state.formattingProfiles(), FormattingDefaults::profiles());
    EXPECT_FALSE(state.launchAtLogin());
    // Nothing was migrated or defaulted back into the file.
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(AppStateTest, RawValuesOfTheEnumerations) {
    auto store = storeWith({{"proxyType", QStringLiteral("SOCKS5")}, {"streamingMode", QStringLiteral("HandsFree")}});
    AppState state(*store);
    EXPECT_EQ(state.proxyType(), AppState::ProxyType::socks5);
    EXPECT_EQ(state.streamingMode(), AppState::StreamingMode::never);
    state.setStreamingMode(AppState::StreamingMode::always);
    state.setProxyType(AppState::ProxyType::https);
    EXPECT_EQ(store->value("streamingMode"), QVariant(QStringLiteral("always")));
    EXPECT_EQ(store->value("proxyType"), QVariant(QStringLiteral("HTTPS")));
}

TEST_F(AppStateTest, EveryAssignmentWritesAndNotifiesEvenWhenUnchanged) {
    SettingsStore store(path());
    AppState state(store);
    QSignalSpy notified(&state, &AppState::showFloatingWidgetChanged);
    QSignalSpy written(&store, &SettingsStore::valueChanged);
    state.setShowFloatingWidget(true);
    state.setShowFloatingWidget(true);
    EXPECT_EQ(notified.count(), 2);
    EXPECT_EQ(written.count(), 2);
    EXPECT_EQ(SettingsStore(path()).value("showFloatingWidget"), QVariant(true));

    state.setCustomVocabulary({"Quillmic"});
    EXPECT_EQ(SettingsStore(path()).value("customVocabulary").toStringList(), QStringList{"Quillmic"});
    state.setLanguage("");
    EXPECT_EQ(AppState(store).language(), "");
}

TEST_F(AppStateTest, LoadProgressAndFailure) {
    SettingsStore store(path());
    AppState state(store);
    const QString failed = tr("menubar.status.modelLoadFailed");
    // Each step: the progress value delivered, then the expected progress, failure flag and message.
    struct Step {
        double value;
        double progress;
        bool failed;
        bool failureMessage;
    };
    const Step steps[] = {
        {0, 0, false, false}, {0.1, 0.1, false, false}, {0.5, 0.5, false, false}, {1, 1, false, false},
        {-1, 0, true, true},  {0, 0, true, true},       {0.1, 0.1, false, false},
    };
    for (const Step& s : steps) {
        Q_EMIT state.transcriptionService()->loadProgressStream(s.value);
        QCoreApplication::processEvents();
        EXPECT_EQ(state.modelLoadProgress(), s.progress) << s.value;
        EXPECT_EQ(state.modelLoadFailed(), s.failed) << s.value;
        EXPECT_EQ(state.errorMessage(), s.failureMessage ? std::optional<QString>(failed) : std::nullopt) << s.value;
    }

    state.setErrorMessage(QStringLiteral("Recording too short"));
    Q_EMIT state.transcriptionService()->loadProgressStream(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(state.errorMessage(), QStringLiteral("Recording too short"));
}

TEST_F(AppStateTest, StartModelLoadClearsOnlyItsOwnFailure) {
    SettingsStore store(path());
    AppState state(store);
    state.handleLoadProgress(-1);
    state.setIsModelLoaded(true);
    state.startModelLoad(); // a model is loaded: nothing happens
    EXPECT_TRUE(state.modelLoadFailed());
    state.setIsModelLoaded(false);
    state.startModelLoad();
    EXPECT_FALSE(state.modelLoadFailed());
    EXPECT_EQ(state.errorMessage(), std::nullopt);

    state.handleLoadProgress(-1);
    state.setErrorMessage(QStringLiteral("Please grant microphone and accessibility permissions"));
    state.startModelLoad();
    EXPECT_FALSE(state.modelLoadFailed());
    EXPECT_EQ(state.errorMessage(), QStringLiteral("Please grant microphone and accessibility permissions"));
}

TEST_F(AppStateTest, ProfileLookup) {
    SettingsStore store(path());
    AppState state(store);
    const auto id = [&](std::optional<QString> bundle) -> QString {
        const auto p = state.profile(bundle);
        return p ? p->id : QStringLiteral("<none>");
    };
    EXPECT_EQ(id(std::nullopt), "plain");
    EXPECT_EQ(id(QStringLiteral("org.example.Unmapped")), "plain");
    EXPECT_EQ(id(QStringLiteral("org.telegram.desktop")), "chat");

    QList<FormattingProfile> profiles = FormattingDefaults::profiles();
    profiles[1].enabled = false; // email
    state.setFormattingProfiles(profiles);
    state.setAppProfileMap({{"org.mozilla.Thunderbird", "email"}, {"org.example.Gone", "deleted-id"}});
    EXPECT_EQ(id(QStringLiteral("org.mozilla.Thunderbird")), "<none>");
    EXPECT_EQ(id(QStringLiteral("org.example.Gone")), "plain");

    profiles[0].enabled = false; // plain
    state.setFormattingProfiles(profiles);
    EXPECT_EQ(id(QStringLiteral("org.example.Gone")), "<none>");
    EXPECT_EQ(id(std::nullopt), "<none>");
    profiles.removeFirst();
    state.setFormattingProfiles(profiles);
    EXPECT_EQ(id(QStringLiteral("org.example.Unmapped")), "<none>");
}

TEST_F(AppStateTest, VocabularyPrompt) {
    SettingsStore store(path());
    AppState state(store);
    EXPECT_EQ(state.vocabularyPrompt(), std::nullopt);
    state.setCustomVocabulary({"Kubernetes", "Zembo"});
    EXPECT_EQ(state.vocabularyPrompt(), QStringLiteral("Kubernetes, Zembo"));
    state.setCustomVocabulary({" New York ", "a, b"});
    EXPECT_EQ(state.vocabularyPrompt(), QStringLiteral(" New York , a, b"));
}

TEST_F(AppStateTest, ProxyVariables) {
    auto store = storeWith({{"proxyEnabled", true}, {"proxyType", QStringLiteral("HTTPS")}});
    QStringList console;
    Console::setObserver([&](const QString& line) { console << line; });
    AppState state(*store);
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        EXPECT_EQ(qgetenv(name), "http://127.0.0.1:1087") << name;
    }
    EXPECT_FALSE(qEnvironmentVariableIsSet("ALL_PROXY"));
    EXPECT_EQ(console.last(), "[AppState] Proxy configured: HTTPS 127.0.0.1:1087");

    state.setProxyType(AppState::ProxyType::socks5);
    EXPECT_EQ(qgetenv("ALL_PROXY"), "socks5://127.0.0.1:1087");
    EXPECT_EQ(qgetenv("all_proxy"), "socks5://127.0.0.1:1087");
    EXPECT_EQ(qgetenv("HTTPS_PROXY"), "http://127.0.0.1:1087");

    state.setProxyHost("proxy.lan ");
    state.setProxyType(AppState::ProxyType::http);
    EXPECT_EQ(qgetenv("http_proxy"), "http://proxy.lan :1087");
    EXPECT_EQ(console.last(), "[AppState] Proxy configured: HTTP proxy.lan :1087");

    state.setProxyPort("");
    for (const char* name : proxyVariables) {
        EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
    }
    EXPECT_EQ(console.last(), "[AppState] Proxy disabled");
}

TEST_F(AppStateTest, LegacyProfilesAreMigratedOnceThroughTheStoreFile) {
    const QList<FormattingProfile> legacy = {
        {"plain", QString::fromUtf8("Обычный"),
         QString::fromUtf8("Расставь пунктуацию, регистр и разбей на абзацы. Не меняй смысл и стиль."), true},
        {"4D6F3C1A-0000-4000-8000-000000000001", QString::fromUtf8("Почта"), "mine", false},
        {"email", QString::fromUtf8("Почта"), "edited", false},
    };
    auto store = storeWith({{"formattingProfiles", FormattingProfile::encodeList(legacy)}});
    QList<FormattingProfile> migrated;
    {
        AppState state(*store);
        migrated = state.formattingProfiles();
    }
    ASSERT_EQ(migrated.size(), 3);
    EXPECT_EQ(migrated[0], FormattingDefaults::profiles()[0]);
    EXPECT_EQ(migrated[1], legacy[1]);
    EXPECT_EQ(migrated[2], (FormattingProfile{"email", "Email", "edited", false}));

    // The migrated list is in the file now; the next launch finds nothing to migrate and writes nothing.
    SettingsStore relaunched(path());
    EXPECT_EQ(FormattingProfile::decodeList(*relaunched.dataValue("formattingProfiles")), migrated);
    QSignalSpy written(&relaunched, &SettingsStore::valueChanged);
    AppState again(relaunched);
    EXPECT_EQ(again.formattingProfiles(), migrated);
    EXPECT_EQ(written.count(), 0);
}

TEST_F(AppStateTest, AProfileListThatDoesNotDecodeGivesTheBuiltInsAndStays) {
    const QByteArray broken = R"([{"id":"plain","name":"Plain","systemInstruction":"x"}])";
    auto store = storeWith({{"formattingProfiles", broken}, {"appProfileMap", QByteArray("[1]")}});
    AppState state(*store);
    EXPECT_EQ(state.formattingProfiles(), FormattingDefaults::profiles());
    EXPECT_EQ(state.appProfileMap(), FormattingDefaults::appMap());
    EXPECT_EQ(store->dataValue("formattingProfiles"), broken);
}

TEST_F(AppStateTest, ADamagedSettingsFileStartsFromDefaults) {
    QDir().mkpath(dir.filePath("config/Quillmic"));
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"quillmicSettings": 1, "values": {"showFloatingWidget": {"bool": fal)");
    }
    QStringList console;
    Console::setObserver([&](const QString& line) { console << line; });
    SettingsStore store(path());
    AppState state(store);
    EXPECT_TRUE(state.showFloatingWidget());
    EXPECT_EQ(state.selectedModel(), WhisperModelCatalog::defaultId);
    EXPECT_TRUE(QFile::exists(store.setAsidePath()));
    ASSERT_FALSE(console.isEmpty());
    EXPECT_TRUE(console.first().startsWith("[SettingsStore] "));
    EXPECT_TRUE(console.first().contains("started from defaults"));

    // The user hears where the old file went, once: a notification and the popover's problem text.
    auto shown = std::make_shared<FakeDesktopNotifier::Shown>();
    FakeDesktopNotifier notifier(shown);
    state.announceSetAsideSettings(notifier);
    ASSERT_EQ(shown->size(), 1);
    EXPECT_TRUE(shown->first().second.contains(store.setAsidePath())) << shown->first().second.toStdString();
    EXPECT_EQ(state.errorMessage(), std::optional<QString>(shown->first().second));

    SettingsStore nextStart(path());
    AppState next(nextStart);
    next.announceSetAsideSettings(notifier);
    EXPECT_EQ(shown->size(), 1);
    EXPECT_FALSE(next.errorMessage());
}

// One profile with a value of the wrong type: the others stay in use, one console line names it, and every later
// save writes it back as it was.
TEST_F(AppStateTest, ADamagedProfileCostsOnlyItselfAndStaysInTheFile) {
    const QByteArray stored = R"([{"id":"a","name":"A","systemInstruction":"first","enabled":true},)"
                              R"({"id":"bad","name":"Bad","systemInstruction":"x","enabled":"yes"},)"
                              R"({"id":"b","name":"B","systemInstruction":"second","enabled":false}])";
    auto store = storeWith({{"formattingProfiles", stored}});
    QStringList console;
    Console::setObserver([&](const QString& line) { console << line; });
    AppState state(*store);
    const QList<FormattingProfile> kept = {{"a", "A", "first", true}, {"b", "B", "second", false}};
    EXPECT_EQ(state.formattingProfiles(), kept);
    ASSERT_EQ(console.filter("formatting profile").size(), 1) << console.join('\n').toStdString();
    EXPECT_TRUE(console.filter("formatting profile").first().contains("profile 2"));

    QList<FormattingProfile> edited = kept;
    edited.append({"c", "C", "third", true});
    state.setFormattingProfiles(edited);
    const auto written = FormattingProfile::decodeEach(*store->dataValue("formattingProfiles"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->profiles, edited);
    EXPECT_EQ(written->damaged,
              QList<QByteArray>{R"({"enabled":"yes","id":"bad","name":"Bad","systemInstruction":"x"})"});
}

// A save that fails shows in the popover's problem text; the first save that succeeds again clears it.
TEST_F(AppStateTest, AFailedSettingsSaveIsShownUntilASaveSucceeds) {
    const QString blocker = dir.filePath("blocker");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)); // a file where the settings folder should be
    }
    SettingsStore store(blocker + "/Quillmic/settings.json");
    AppState state(store);
    state.setFormattingEnabled(true);
    ASSERT_TRUE(state.errorMessage());
    EXPECT_TRUE(state.errorMessage()->startsWith("Settings could not be saved")) << state.errorMessage()->toStdString();
    EXPECT_TRUE(state.formattingEnabled());

    ASSERT_TRUE(QFile::remove(blocker));
    state.setLanguage("de");
    EXPECT_FALSE(state.errorMessage());
    SettingsStore reread(blocker + "/Quillmic/settings.json");
    EXPECT_TRUE(reread.boolValue("formattingEnabled"));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
