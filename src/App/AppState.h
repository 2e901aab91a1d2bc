#pragma once

#include "Models/FormattingProfile.h"
#include "Models/TranscriptionState.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class DesktopNotifier;
class SettingsStore;
class PermissionsService;
class AudioCaptureService;
class TranscriptionService;
class TextInjectionService;
class AudioMuteService;
class LocalLLMService;
class FormattingService;
class StreamingTranscriber;
class TranscriptionCoordinator;
class ModelSwitcher;

// The one observable state and settings object, and the owner of the long-lived services. Main thread only.
//
// Every published property notifies on every assignment, equal or not. Every persisted setting is written to
// the settings store in its setter (after the property changed) and then performs its side effect; nothing is
// written at start-up except a migrated profile list.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(TranscriptionState transcriptionState READ transcriptionState WRITE setTranscriptionState NOTIFY
                   transcriptionStateChanged)
    Q_PROPERTY(
        QString lastTranscription READ lastTranscription WRITE setLastTranscription NOTIFY lastTranscriptionChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(
        double modelLoadProgress READ modelLoadProgress WRITE setModelLoadProgress NOTIFY modelLoadProgressChanged)
    Q_PROPERTY(bool isModelLoaded READ isModelLoaded WRITE setIsModelLoaded NOTIFY isModelLoadedChanged)
    Q_PROPERTY(bool modelLoadFailed READ modelLoadFailed WRITE setModelLoadFailed NOTIFY modelLoadFailedChanged)
    Q_PROPERTY(float inputLevel READ inputLevel WRITE setInputLevel NOTIFY inputLevelChanged)

    Q_PROPERTY(QString selectedModel READ selectedModel WRITE setSelectedModel NOTIFY selectedModelChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(bool useSimulateKeypresses READ useSimulateKeypresses WRITE setUseSimulateKeypresses NOTIFY
                   useSimulateKeypressesChanged)
    Q_PROPERTY(
        QStringList customVocabulary READ customVocabulary WRITE setCustomVocabulary NOTIFY customVocabularyChanged)
    Q_PROPERTY(bool muteAudioWhileRecording READ muteAudioWhileRecording WRITE setMuteAudioWhileRecording NOTIFY
                   muteAudioWhileRecordingChanged)
    Q_PROPERTY(
        bool showFloatingWidget READ showFloatingWidget WRITE setShowFloatingWidget NOTIFY showFloatingWidgetChanged)
    Q_PROPERTY(bool onboardingCompleted READ onboardingCompleted WRITE setOnboardingCompleted NOTIFY
                   onboardingCompletedChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QString selectedMicrophoneUID READ selectedMicrophoneUID WRITE setSelectedMicrophoneUID NOTIFY
                   selectedMicrophoneUIDChanged)
    Q_PROPERTY(bool formattingEnabled READ formattingEnabled WRITE setFormattingEnabled NOTIFY formattingEnabledChanged)
    Q_PROPERTY(
        QString formattingModelId READ formattingModelId WRITE setFormattingModelId NOTIFY formattingModelIdChanged)
    Q_PROPERTY(QList<FormattingProfile> formattingProfiles READ formattingProfiles WRITE setFormattingProfiles NOTIFY
                   formattingProfilesChanged)
    Q_PROPERTY(AppProfileMap appProfileMap READ appProfileMap WRITE setAppProfileMap NOTIFY appProfileMapChanged)
    Q_PROPERTY(bool proxyEnabled READ proxyEnabled WRITE setProxyEnabled NOTIFY proxyEnabledChanged)
    Q_PROPERTY(QString proxyHost READ proxyHost WRITE setProxyHost NOTIFY proxyHostChanged)
    Q_PROPERTY(QString proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxyPortChanged)
    Q_PROPERTY(ProxyType proxyType READ proxyType WRITE setProxyType NOTIFY proxyTypeChanged)
    Q_PROPERTY(StreamingMode streamingMode READ streamingMode WRITE setStreamingMode NOTIFY streamingModeChanged)

public:
    using AppProfileMap = QMap<QString, QString>;

    // The dictation insertion mode, stored by the raw values "never", "always", "handsFree".
    enum class StreamingMode { never, always, handsFree };
    Q_ENUM(StreamingMode)
    // Stored by the raw values "HTTP", "HTTPS", "SOCKS5".
    enum class ProxyType { http, https, socks5 };
    Q_ENUM(ProxyType)

    static QString rawValue(StreamingMode mode);
    static std::optional<StreamingMode> streamingModeFromRaw(const QString& raw);
    static QString rawValue(ProxyType type);
    static std::optional<ProxyType> proxyTypeFromRaw(const QString& raw);
    static QList<StreamingMode> allStreamingModes() {
        return {StreamingMode::never, StreamingMode::always, StreamingMode::handsFree};
    }

    // The application's instance, built on first use on the standard settings store.
    static AppState& shared();
    // The application's instance when it has been built; null before and after.
    static AppState* existing();
    // Destroys the application's instance, and with it the services in reverse order of construction; at quit,
    // after every window is gone. Nothing when none was built.
    static void releaseShared();
    // Stops a recording that still runs and undoes a mute of ours, so a quit leaves the system as it was.
    // Never fails.
    QCoro::Task<void> prepareForQuit();
    // The same, blocking and without the event loop, for a quit forced by the loss of the display. Never fails.
    void prepareForQuitNow();

    // The application uses shared(); tests build their own on a store of their own.
    explicit AppState(SettingsStore& store, QObject* parent = nullptr);
    ~AppState() override;

    // Run-time state.
    TranscriptionState transcriptionState() const { return transcriptionStateValue; }
    void setTranscriptionState(const TranscriptionState& value);
    QString lastTranscription() const { return lastTranscriptionValue; }
    void setLastTranscription(const QString& value);
    std::optional<QString> errorMessage() const { return errorMessageValue; }
    void setErrorMessage(const std::optional<QString>& value);
    double modelLoadProgress() const { return modelLoadProgressValue; }
    void setModelLoadProgress(double value);
    bool isModelLoaded() const { return isModelLoadedValue; }
    void setIsModelLoaded(bool value);
    bool modelLoadFailed() const { return modelLoadFailedValue; }
    void setModelLoadFailed(bool value);
    float inputLevel() const { return inputLevelValue; }
    void setInputLevel(float value);

    // Persisted settings.
    QString selectedModel() const { return selectedModelValue; }
    void setSelectedModel(const QString& value);
    QString language() const { return languageValue; }
    void setLanguage(const QString& value);
    bool useSimulateKeypresses() const { return useSimulateKeypressesValue; }
    void setUseSimulateKeypresses(bool value);
    QStringList customVocabulary() const { return customVocabularyValue; }
    void setCustomVocabulary(const QStringList& value);
    bool muteAudioWhileRecording() const { return muteAudioWhileRecordingValue; }
    void setMuteAudioWhileRecording(bool value);
    bool showFloatingWidget() const { return showFloatingWidgetValue; }
    void setShowFloatingWidget(bool value);
    bool onboardingCompleted() const { return onboardingCompletedValue; }
    void setOnboardingCompleted(bool value);
    bool launchAtLogin() const { return launchAtLoginValue; }
    void setLaunchAtLogin(bool value);
    QString selectedMicrophoneUID() const { return selectedMicrophoneUIDValue; }
    void setSelectedMicrophoneUID(const QString& value);
    bool formattingEnabled() const { return formattingEnabledValue; }
    void setFormattingEnabled(bool value);
    QString formattingModelId() const { return formattingModelIdValue; }
    void setFormattingModelId(const QString& value);
    QList<FormattingProfile> formattingProfiles() const { return formattingProfilesValue; }
    void setFormattingProfiles(const QList<FormattingProfile>& value);
    AppProfileMap appProfileMap() const { return appProfileMapValue; }
    void setAppProfileMap(const AppProfileMap& value);
    bool proxyEnabled() const { return proxyEnabledValue; }
    void setProxyEnabled(bool value);
    QString proxyHost() const { return proxyHostValue; }
    void setProxyHost(const QString& value);
    QString proxyPort() const { return proxyPortValue; }
    void setProxyPort(const QString& value);
    ProxyType proxyType() const { return proxyTypeValue; }
    void setProxyType(ProxyType value);
    StreamingMode streamingMode() const { return streamingModeValue; }
    void setStreamingMode(StreamingMode value);

    // The services, created by the constructor in this order.
    PermissionsService* permissionsService() const { return permissionsServiceObject.get(); }
    AudioCaptureService* audioService() const { return audioServiceObject.get(); }
    TranscriptionService* transcriptionService() const { return transcriptionServiceObject.get(); }
    TextInjectionService* textInjectionService() const { return textInjectionServiceObject.get(); }
    AudioMuteService* audioMuteService() const { return audioMuteServiceObject.get(); }
    LocalLLMService* localLLMService() const { return localLLMServiceObject.get(); }
    FormattingService* formattingService() const { return formattingServiceObject.get(); }
    StreamingTranscriber* streamingTranscriber() const { return streamingTranscriberObject.get(); }
    TranscriptionCoordinator* coordinator() const { return coordinatorObject.get(); }
    // The one place that switches the speech model for the windows that offer the choice.
    ModelSwitcher* modelSwitcher() const { return modelSwitcherObject.get(); }

    // Starts loading the selected speech model unless one is loaded; returns before the load ends.
    void startModelLoad();
    // Starts loading the formatting model in the background when formatting is on; failures are ignored.
    void preloadFormattingModel();
    // The formatting profile for an application (its desktop-entry id), or none.
    std::optional<FormattingProfile> profile(const std::optional<QString>& bundleId) const;
    // The custom vocabulary joined with ", "; nothing when it is empty.
    std::optional<QString> vocabularyPrompt() const;
    // The current locale's language when the recognition pickers offer it, else "en".
    static QString systemTranscriptionLanguage();
    // The rule behind it, on a given language code.
    static QString transcriptionLanguage(const QString& localeLanguageCode);
    // Writes or removes the six proxy variables of this process's environment.
    void applyProxySettings();

    // Tells the user once, by a notification and the problem text, that the settings file found at start-up
    // was unreadable and where it was kept. Nothing when it was read.
    void announceSetAsideSettings(DesktopNotifier& notifier);
    // The problem texts of the settings file.
    static QString settingsNotSavedText(const QString& reason);
    static QString settingsSetAsideText(const QString& keptAs);

    // The store this state reads and writes.
    SettingsStore& settingsStore() const { return store; }

    // Progress of a speech-model load: 0 to 1, a negative value for a final failure.
    void handleLoadProgress(double progress);
    // The text of the last failed speech-model load: a download that arrived damaged is not a connection fault.
    QString loadFailureText() const;

Q_SIGNALS:
    void transcriptionStateChanged(const TranscriptionState& value);
    void lastTranscriptionChanged(const QString& value);
    void errorMessageChanged(const std::optional<QString>& value);
    void modelLoadProgressChanged(double value);
    void isModelLoadedChanged(bool value);
    void modelLoadFailedChanged(bool value);
    void inputLevelChanged(float value);
    void selectedModelChanged(const QString& value);
    void languageChanged(const QString& value);
    void useSimulateKeypressesChanged(bool value);
    void customVocabularyChanged(const QStringList& value);
    void muteAudioWhileRecordingChanged(bool value);
    void showFloatingWidgetChanged(bool value);
    void onboardingCompletedChanged(bool value);
    void launchAtLoginChanged(bool value);
    void selectedMicrophoneUIDChanged(const QString& value);
    void formattingEnabledChanged(bool value);
    void formattingModelIdChanged(const QString& value);
    void formattingProfilesChanged(const QList<FormattingProfile>& value);
    void appProfileMapChanged(const AppProfileMap& value);
    void proxyEnabledChanged(bool value);
    void proxyHostChanged(const QString& value);
    void proxyPortChanged(const QString& value);
    void proxyTypeChanged(ProxyType value);
    void streamingModeChanged(StreamingMode value);

private:
    // `damaged`: the stored entries that are no profile, kept to be written back unchanged.
    static QList<FormattingProfile> loadProfiles(SettingsStore& store, QList<QByteArray>& damaged);
    static void saveProfiles(SettingsStore& store, const QList<FormattingProfile>& profiles,
                             const QList<QByteArray>& damaged);
    static AppProfileMap loadAppMap(SettingsStore& store);
    static void saveAppMap(SettingsStore& store, const AppProfileMap& map);
    void clearLoadFailureMessage();
    void handleSaveFailed(const QString& reason);
    void handleSaveRecovered();

    SettingsStore& store;
    // The problem text of the settings save that failed last, until a save succeeds again.
    QString saveFailureText;

    TranscriptionState transcriptionStateValue;
    QString lastTranscriptionValue;
    std::optional<QString> errorMessageValue;
    double modelLoadProgressValue = 0;
    bool isModelLoadedValue = false;
    bool modelLoadFailedValue = false;
    float inputLevelValue = 0;

    QString selectedModelValue;
    QString languageValue;
    bool useSimulateKeypressesValue = false;
    QStringList customVocabularyValue;
    bool muteAudioWhileRecordingValue = true;
    bool showFloatingWidgetValue = true;
    bool onboardingCompletedValue = false;
    bool launchAtLoginValue = false;
    QString selectedMicrophoneUIDValue;
    bool formattingEnabledValue = false;
    QString formattingModelIdValue;
    QList<FormattingProfile> formattingProfilesValue;
    QList<QByteArray> damagedProfileEntries;
    AppProfileMap appProfileMapValue;
    bool proxyEnabledValue = false;
    QString proxyHostValue;
    QString proxyPortValue;
    ProxyType proxyTypeValue = ProxyType::http;
    StreamingMode streamingModeValue = StreamingMode::never;

    // Declared in construction order; destroyed in reverse, so the coordinator goes before what it uses.
    std::unique_ptr<PermissionsService> permissionsServiceObject;
    std::unique_ptr<AudioCaptureService> audioServiceObject;
    std::unique_ptr<TranscriptionService> transcriptionServiceObject;
    std::unique_ptr<TextInjectionService> textInjectionServiceObject;
    std::unique_ptr<AudioMuteService> audioMuteServiceObject;
    std::unique_ptr<LocalLLMService> localLLMServiceObject;
    std::unique_ptr<FormattingService> formattingServiceObject;
    std::unique_ptr<StreamingTranscriber> streamingTranscriberObject;
    std::unique_ptr<TranscriptionCoordinator> coordinatorObject;
    std::unique_ptr<ModelSwitcher> modelSwitcherObject;
};
