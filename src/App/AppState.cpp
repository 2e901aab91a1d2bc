#include "App/AppState.h"

#include "Coordinators/ModelSwitcher.h"
#include "Coordinators/TranscriptionCoordinator.h"
#include "Models/FormattingDefaults.h"
#include "Models/WhisperModel.h"
#include "Platform/Console.h"
#include "Platform/DesktopNotifier.h"
#include "Platform/SettingsStore.h"
#include "Services/AudioCaptureService.h"
#include "Services/AudioMuteService.h"
#include "Services/FormattingService.h"
#include "Services/L10n.h"
#include "Services/LaunchAtLoginService.h"
#include "Services/LocalLLMService.h"
#include "Services/PermissionsService.h"
#include "Services/StreamingTranscriber.h"
#include "Services/TextInjectionService.h"
#include "Services/TranscriptionService.h"

#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <utility>

#include <QCoroTask>

namespace {

const QString keySelectedModel = QStringLiteral("selectedModel");
const QString keyLanguage = QStringLiteral("language");
const QString keyUseSimulateKeypresses = QStringLiteral("useSimulateKeypresses");
const QString keyCustomVocabulary = QStringLiteral("customVocabulary");
const QString keyMuteAudioWhileRecording = QStringLiteral("muteAudioWhileRecording");
const QString keyShowFloatingWidget = QStringLiteral("showFloatingWidget");
const QString keyOnboardingCompleted = QStringLiteral("onboardingCompleted");
const QString keyLaunchAtLogin = QStringLiteral("launchAtLogin");
const QString keySelectedMicrophoneUID = QStringLiteral("selectedMicrophoneUID");
const QString keyFormattingEnabled = QStringLiteral("formattingEnabled");
const QString keyFormattingModelId = QStringLiteral("formattingModelId");
const QString keyFormattingProfiles = QStringLiteral("formattingProfiles");
const QString keyAppProfileMap = QStringLiteral("appProfileMap");
const QString keyProxyEnabled = QStringLiteral("proxyEnabled");
const QString keyProxyHost = QStringLiteral("proxyHost");
const QString keyProxyPort = QStringLiteral("proxyPort");
const QString keyProxyType = QStringLiteral("proxyType");
const QString keyStreamingMode = QStringLiteral("streamingMode");

const QString defaultFormattingModelId = QStringLiteral("mlx-community/Qwen2.5-1.5B-Instruct-4bit");

QString loadFailedText() {
    return ::tr(QStringLiteral("menubar.status.modelLoadFailed"));
}

// A string setting as the store's string read gives it, or the fallback when there is none.
QString storedString(const SettingsStore& store, const QString& key, const QString& fallback) {
    const QString stored = store.stringValue(key);
    return stored.isNull() ? fallback : stored;
}

} // namespace

QString AppState::rawValue(StreamingMode mode) {
    switch (mode) {
    case StreamingMode::never:
        return QStringLiteral("never");
    case StreamingMode::always:
        return QStringLiteral("always");
    case StreamingMode::handsFree:
        return QStringLiteral("handsFree");
    }
    return QStringLiteral("never");
}

std::optional<AppState::StreamingMode> AppState::streamingModeFromRaw(const QString& raw) {
    for (StreamingMode mode : allStreamingModes()) {
        if (rawValue(mode) == raw) {
            return mode;
        }
    }
    return std::nullopt;
}

QString AppState::rawValue(ProxyType type) {
    switch (type) {
    case ProxyType::http:
        return QStringLiteral("HTTP");
    case ProxyType::https:
        return QStringLiteral("HTTPS");
    case ProxyType::socks5:
        return QStringLiteral("SOCKS5");
    }
    return QStringLiteral("HTTP");
}

std::optional<AppState::ProxyType> AppState::proxyTypeFromRaw(const QString& raw) {
    for (ProxyType type : {ProxyType::http, ProxyType::https, ProxyType::socks5}) {
        if (rawValue(type) == raw) {
            return type;
        }
    }
    return std::nullopt;
}

namespace {

// Main thread only, like the object itself.
AppState*& sharedInstance() {
    static AppState* instance = nullptr;
    return instance;
}

} // namespace

AppState& AppState::shared() {
    if (!sharedInstance()) {
        sharedInstance() = new AppState(SettingsStore::standard());
    }
    return *sharedInstance();
}

AppState* AppState::existing() {
    return sharedInstance();
}

void AppState::releaseShared() {
    delete std::exchange(sharedInstance(), nullptr);
}

QCoro::Task<void> AppState::prepareForQuit() {
    // Waits for a start still under way, so the stream it opens is closed too; an idle capture returns at once.
    co_await audioServiceObject->stopRecording();
    if (transcriptionStateValue.isRecording()) {
        setTranscriptionState(TranscriptionState::idle());
    }
    try {
        co_await audioMuteServiceObject->restoreSystemAudio();
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("[AppState] Failed to restore system audio at quit: ") +
                       QString::fromUtf8(e.what()));
    }
}

void AppState::prepareForQuitNow() {
    audioServiceObject->stopRecordingNow();
    audioMuteServiceObject->restoreSystemAudioNow();
}

AppState::AppState(SettingsStore& settings, QObject* parent) : QObject(parent), store(settings) {
    // 1. The run-time properties have their initial values from their declarations.

    // 2. The persisted settings, in declaration order.
    const QString storedModel = store.stringValue(keySelectedModel);
    selectedModelValue = WhisperModelCatalog::model(storedModel.isNull() ? QString() : storedModel)
                             ? storedModel
                             : WhisperModelCatalog::defaultId;
    // A stored empty string means automatic detection and stays empty.
    languageValue = storedString(store, keyLanguage, systemTranscriptionLanguage());
    useSimulateKeypressesValue = store.boolObject(keyUseSimulateKeypresses).value_or(false);
    customVocabularyValue = store.stringListValue(keyCustomVocabulary);
    muteAudioWhileRecordingValue = store.boolObject(keyMuteAudioWhileRecording).value_or(true);
    showFloatingWidgetValue = store.boolObject(keyShowFloatingWidget).value_or(true);
    onboardingCompletedValue = store.boolValue(keyOnboardingCompleted);
    // The stored key is written but never read: the login item's live state is the truth.
    launchAtLoginValue = LaunchAtLoginService::isEnabled();
    selectedMicrophoneUIDValue = storedString(store, keySelectedMicrophoneUID, QString(""));
    formattingEnabledValue = store.boolValue(keyFormattingEnabled);
    formattingModelIdValue = storedString(store, keyFormattingModelId, defaultFormattingModelId);
    formattingProfilesValue = loadProfiles(store, damagedProfileEntries);
    appProfileMapValue = loadAppMap(store);
    proxyEnabledValue = store.boolValue(keyProxyEnabled);
    proxyHostValue = storedString(store, keyProxyHost, QStringLiteral("127.0.0.1"));
    proxyPortValue = storedString(store, keyProxyPort, QStringLiteral("1087"));
    proxyTypeValue = proxyTypeFromRaw(store.stringValue(keyProxyType)).value_or(ProxyType::http);
    streamingModeValue = streamingModeFromRaw(store.stringValue(keyStreamingMode)).value_or(StreamingMode::never);

    // 3. The service graph, in order, then the coordinator's wiring.
    permissionsServiceObject = std::make_unique<PermissionsService>();
    audioServiceObject = std::make_unique<AudioCaptureService>();
    transcriptionServiceObject = std::make_unique<TranscriptionService>();
    textInjectionServiceObject = std::make_unique<TextInjectionService>();
    audioMuteServiceObject =
        std::make_unique<AudioMuteService>(OutputMute::createDefault(), AudioMuteService::standardRecordPath());
    localLLMServiceObject = std::make_unique<LocalLLMService>();
    formattingServiceObject = std::make_unique<FormattingService>(localLLMServiceObject.get());
    streamingTranscriberObject =
        std::make_unique<StreamingTranscriber>(audioServiceObject.get(), transcriptionServiceObject.get());
    coordinatorObject = std::make_unique<TranscriptionCoordinator>();
    coordinatorObject->appState = this;
    coordinatorObject->audioService = audioServiceObject.get();
    coordinatorObject->transcriptionService = transcriptionServiceObject.get();
    coordinatorObject->textInjectionService = textInjectionServiceObject.get();
    coordinatorObject->audioMuteService = audioMuteServiceObject.get();
    coordinatorObject->formattingService = formattingServiceObject.get();
    coordinatorObject->streamingTranscriber = streamingTranscriberObject.get();
    modelSwitcherObject = std::make_unique<ModelSwitcher>(*this, *transcriptionServiceObject);

    // 4. The two streams, delivered in order on the main thread for the whole run.
    connect(transcriptionServiceObject.get(), &TranscriptionService::loadProgressStream, this,
            &AppState::handleLoadProgress, Qt::QueuedConnection);
    connect(audioServiceObject.get(), &AudioCaptureService::levelStream, this, &AppState::setInputLevel,
            Qt::QueuedConnection);
    connect(
        audioServiceObject.get(), &AudioCaptureService::recordingFailed, coordinatorObject.get(),
        [coordinator = coordinatorObject.get()](const QString& message) { coordinator->handleCaptureFailed(message); });

    // 5.
    applyProxySettings();

    connect(&store, &SettingsStore::saveFailed, this, &AppState::handleSaveFailed);
    connect(&store, &SettingsStore::saveRecovered, this, &AppState::handleSaveRecovered);
}

QString AppState::settingsNotSavedText(const QString& reason) {
    return L10n::format(::tr(QStringLiteral("error.settingsNotSaved")), {reason});
}

QString AppState::settingsSetAsideText(const QString& keptAs) {
    return L10n::format(::tr(QStringLiteral("error.settingsSetAside")), {keptAs});
}

void AppState::handleSaveFailed(const QString& reason) {
    saveFailureText = settingsNotSavedText(reason);
    setErrorMessage(saveFailureText);
}

void AppState::handleSaveRecovered() {
    if (errorMessageValue && *errorMessageValue == saveFailureText) {
        setErrorMessage(std::nullopt);
    }
    saveFailureText.clear();
}

void AppState::announceSetAsideSettings(DesktopNotifier& notifier) {
    const QString keptAs = store.setAsidePath();
    if (keptAs.isEmpty()) {
        return;
    }
    const QString text = settingsSetAsideText(keptAs);
    notifier.notify(QStringLiteral("Quillmic"), text);
    setErrorMessage(text);
}

AppState::~AppState() = default;

// ---- run-time state

void AppState::setTranscriptionState(const TranscriptionState& value) {
    transcriptionStateValue = value;
    Q_EMIT transcriptionStateChanged(transcriptionStateValue);
}

void AppState::setLastTranscription(const QString& value) {
    lastTranscriptionValue = value;
    Q_EMIT lastTranscriptionChanged(lastTranscriptionValue);
}

void AppState::setErrorMessage(const std::optional<QString>& value) {
    errorMessageValue = value;
    Q_EMIT errorMessageChanged(errorMessageValue);
}

void AppState::setModelLoadProgress(double value) {
    modelLoadProgressValue = value;
    Q_EMIT modelLoadProgressChanged(modelLoadProgressValue);
}

void AppState::setIsModelLoaded(bool value) {
    isModelLoadedValue = value;
    Q_EMIT isModelLoadedChanged(isModelLoadedValue);
}

void AppState::setModelLoadFailed(bool value) {
    modelLoadFailedValue = value;
    Q_EMIT modelLoadFailedChanged(modelLoadFailedValue);
}

void AppState::setInputLevel(float value) {
    inputLevelValue = value;
    Q_EMIT inputLevelChanged(inputLevelValue);
}

// ---- persisted settings

void AppState::setSelectedModel(const QString& value) {
    selectedModelValue = value;
    store.setValue(keySelectedModel, value);
    Q_EMIT selectedModelChanged(selectedModelValue);
}

void AppState::setLanguage(const QString& value) {
    languageValue = value;
    store.setValue(keyLanguage, value);
    Q_EMIT languageChanged(languageValue);
}

void AppState::setUseSimulateKeypresses(bool value) {
    useSimulateKeypressesValue = value;
    store.setValue(keyUseSimulateKeypresses, value);
    Q_EMIT useSimulateKeypressesChanged(value);
}

void AppState::setCustomVocabulary(const QStringList& value) {
    customVocabularyValue = value;
    store.setValue(keyCustomVocabulary, value);
    Q_EMIT customVocabularyChanged(customVocabularyValue);
}

void AppState::setMuteAudioWhileRecording(bool value) {
    muteAudioWhileRecordingValue = value;
    store.setValue(keyMuteAudioWhileRecording, value);
    Q_EMIT muteAudioWhileRecordingChanged(value);
}

void AppState::setShowFloatingWidget(bool value) {
    showFloatingWidgetValue = value;
    store.setValue(keyShowFloatingWidget, value);
    Q_EMIT showFloatingWidgetChanged(value);
}

void AppState::setOnboardingCompleted(bool value) {
    onboardingCompletedValue = value;
    store.setValue(keyOnboardingCompleted, value);
    Q_EMIT onboardingCompletedChanged(value);
}

void AppState::setLaunchAtLogin(bool value) {
    launchAtLoginValue = value;
    store.setValue(keyLaunchAtLogin, value);
    Q_EMIT launchAtLoginChanged(value);
    LaunchAtLoginService::setEnabled(value);
}

void AppState::setSelectedMicrophoneUID(const QString& value) {
    selectedMicrophoneUIDValue = value;
    store.setValue(keySelectedMicrophoneUID, value);
    Q_EMIT selectedMicrophoneUIDChanged(selectedMicrophoneUIDValue);
}

void AppState::setFormattingEnabled(bool value) {
    formattingEnabledValue = value;
    store.setValue(keyFormattingEnabled, value);
    Q_EMIT formattingEnabledChanged(value);
    if (value) {
        preloadFormattingModel();
    }
}

void AppState::setFormattingModelId(const QString& value) {
    formattingModelIdValue = value;
    store.setValue(keyFormattingModelId, value);
    Q_EMIT formattingModelIdChanged(formattingModelIdValue);
    if (formattingEnabledValue) {
        preloadFormattingModel();
    }
}

void AppState::setFormattingProfiles(const QList<FormattingProfile>& value) {
    formattingProfilesValue = value;
    saveProfiles(store, value, damagedProfileEntries);
    Q_EMIT formattingProfilesChanged(formattingProfilesValue);
}

void AppState::setAppProfileMap(const AppProfileMap& value) {
    appProfileMapValue = value;
    saveAppMap(store, value);
    Q_EMIT appProfileMapChanged(appProfileMapValue);
}

void AppState::setProxyEnabled(bool value) {
    proxyEnabledValue = value;
    store.setValue(keyProxyEnabled, value);
    Q_EMIT proxyEnabledChanged(value);
    applyProxySettings();
}

void AppState::setProxyHost(const QString& value) {
    proxyHostValue = value;
    store.setValue(keyProxyHost, value);
    Q_EMIT proxyHostChanged(proxyHostValue);
    applyProxySettings();
}

void AppState::setProxyPort(const QString& value) {
    proxyPortValue = value;
    store.setValue(keyProxyPort, value);
    Q_EMIT proxyPortChanged(proxyPortValue);
    applyProxySettings();
}

void AppState::setProxyType(ProxyType value) {
    proxyTypeValue = value;
    store.setValue(keyProxyType, rawValue(value));
    Q_EMIT proxyTypeChanged(value);
    applyProxySettings();
}

void AppState::setStreamingMode(StreamingMode value) {
    streamingModeValue = value;
    store.setValue(keyStreamingMode, rawValue(value));
    Q_EMIT streamingModeChanged(value);
}

// ---- policies

void AppState::clearLoadFailureMessage() {
    if (errorMessageValue && (*errorMessageValue == loadFailedText() ||
                              *errorMessageValue == ::tr(QStringLiteral("menubar.status.modelDownloadDamaged")))) {
        setErrorMessage(std::nullopt);
    }
}

QString AppState::loadFailureText() const {
    return transcriptionService()->lastLoadArrivedDamaged()
               ? ::tr(QStringLiteral("menubar.status.modelDownloadDamaged"))
               : loadFailedText();
}

void AppState::handleLoadProgress(double progress) {
    if (progress < 0) {
        setModelLoadProgress(0);
        setModelLoadFailed(true);
        setErrorMessage(loadFailureText());
        return;
    }
    setModelLoadProgress(progress);
    // Exactly 0 starts a retry: the failure stays until the 0.1 that follows it.
    if (progress > 0) {
        setModelLoadFailed(false);
        clearLoadFailureMessage();
    }
}

namespace {

// Coroutines take their state as parameters: a lambda's captures would be gone when it resumes.
QCoro::Task<void> loadSelectedModel(QPointer<AppState> self) {
    if (!self) {
        co_return;
    }
    co_await self->transcriptionService()->loadModel(self->selectedModel(), std::nullopt);
    if (self) {
        self->setIsModelLoaded(self->transcriptionService()->isModelLoaded());
    }
}

QCoro::Task<void> loadFormattingModel(QPointer<AppState> self, QString modelId) {
    if (!self) {
        co_return;
    }
    try {
        co_await self->localLLMService()->loadModel(modelId);
    } catch (...) {
        // The language-model service logs its own failures; the coordinator loads again before formatting.
    }
}

} // namespace

void AppState::startModelLoad() {
    if (isModelLoadedValue) {
        return;
    }
    setModelLoadFailed(false);
    clearLoadFailureMessage();
    // A new main-thread task: it reads the selected model when it runs, and this method does not wait for it.
    QTimer::singleShot(0, this, [self = QPointer<AppState>(this)] { loadSelectedModel(self); });
}

void AppState::preloadFormattingModel() {
    if (!formattingEnabledValue) {
        return;
    }
    QTimer::singleShot(0, this, [self = QPointer<AppState>(this), modelId = formattingModelIdValue] {
        loadFormattingModel(self, modelId);
    });
}

std::optional<FormattingProfile> AppState::profile(const std::optional<QString>& bundleId) const {
    QString wanted = QStringLiteral("plain");
    if (bundleId) {
        const auto mapped = appProfileMapValue.constFind(*bundleId);
        if (mapped != appProfileMapValue.constEnd()) {
            wanted = mapped.value();
        }
    }
    for (const FormattingProfile& p : formattingProfilesValue) {
        if (FormattingProfile::sameText(p.id, wanted)) {
            return p.enabled ? std::optional<FormattingProfile>(p) : std::nullopt;
        }
    }
    for (const FormattingProfile& p : formattingProfilesValue) {
        if (p.id == u"plain") {
            return p.enabled ? std::optional<FormattingProfile>(p) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<QString> AppState::vocabularyPrompt() const {
    if (customVocabularyValue.isEmpty()) {
        return std::nullopt;
    }
    return customVocabularyValue.join(QStringLiteral(", "));
}

QString AppState::transcriptionLanguage(const QString& localeLanguageCode) {
    static const QStringList offered = {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("es"),
                                        QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("ru"),
                                        QStringLiteral("ja"), QStringLiteral("ko"), QStringLiteral("sr")};
    return offered.contains(localeLanguageCode) ? localeLanguageCode : QStringLiteral("en");
}

QString AppState::systemTranscriptionLanguage() {
    const QLocale locale;
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) {
        return QStringLiteral("en");
    }
    return transcriptionLanguage(QLocale::languageToCode(locale.language(), QLocale::ISO639Part1));
}

void AppState::applyProxySettings() {
    const bool active = proxyEnabledValue && !proxyHostValue.isEmpty() && !proxyPortValue.isEmpty();
    if (!active) {
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
            qunsetenv(name);
        }
        Console::print(QStringLiteral("[AppState] Proxy disabled"));
        return;
    }
    const QString hostPort = proxyHostValue + QStringLiteral(":") + proxyPortValue;
    const QByteArray httpAddress = (QStringLiteral("http://") + hostPort).toUtf8();
    switch (proxyTypeValue) {
    case ProxyType::http:
        qputenv("HTTP_PROXY", httpAddress);
        qputenv("http_proxy", httpAddress);
        break;
    case ProxyType::https:
        qputenv("HTTPS_PROXY", httpAddress);
        qputenv("https_proxy", httpAddress);
        qputenv("HTTP_PROXY", httpAddress);
        qputenv("http_proxy", httpAddress);
        break;
    case ProxyType::socks5: {
        const QByteArray socksAddress = (QStringLiteral("socks5://") + hostPort).toUtf8();
        qputenv("ALL_PROXY", socksAddress);
        qputenv("all_proxy", socksAddress);
        break;
    }
    }
    Console::print(QStringLiteral("[AppState] Proxy configured: ") + rawValue(proxyTypeValue) + QStringLiteral(" ") +
                   hostPort);
}

// ---- profiles and the application map

QList<FormattingProfile> AppState::loadProfiles(SettingsStore& store, QList<QByteArray>& damaged) {
    const std::optional<QByteArray> data = store.dataValue(keyFormattingProfiles);
    if (data) {
        if (const std::optional<FormattingProfile::Decoded> decoded = FormattingProfile::decodeEach(*data)) {
            // A damaged entry costs only itself: it is left out, said once, and written back with every save.
            damaged = decoded->damaged;
            for (qsizetype i = 0; i < decoded->damaged.size(); ++i) {
                Console::print(QStringLiteral("[AppState] Ignored formatting profile %1 in the settings: it lacks "
                                              "a valid id, name, systemInstruction or enabled")
                                   .arg(decoded->damagedPositions.at(i) + 1));
            }
            if (!decoded->profiles.isEmpty()) {
                const QList<FormattingProfile> migrated =
                    FormattingDefaults::migratingLegacyBuiltIns(decoded->profiles);
                if (migrated != decoded->profiles) {
                    saveProfiles(store, migrated, damaged);
                }
                return migrated;
            }
        }
    }
    return FormattingDefaults::profiles();
}

void AppState::saveProfiles(SettingsStore& store, const QList<FormattingProfile>& profiles,
                            const QList<QByteArray>& damaged) {
    store.setValue(keyFormattingProfiles, FormattingProfile::encodeList(profiles, damaged));
}

AppState::AppProfileMap AppState::loadAppMap(SettingsStore& store) {
    if (const std::optional<QByteArray> data = store.dataValue(keyAppProfileMap)) {
        if (const auto decoded = FormattingProfile::decodeMap(*data)) {
            return *decoded;
        }
    }
    return FormattingDefaults::appMap();
}

void AppState::saveAppMap(SettingsStore& store, const AppProfileMap& map) {
    store.setValue(keyAppProfileMap, FormattingProfile::encodeMap(map));
}
