#include "DictationRig.h"

#include "AppProcess.h"
#include "HubServerProcess.h"
#include "TestHome.h"
#include "XTestKeyboard.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <stdexcept>

namespace {

const QString speechModel = QStringLiteral("distil-whisper_distil-large-v3_turbo");
const QString speechModelRepository = QStringLiteral("distil-whisper/distil-large-v3");
// The coordinator's trace of what it assigns, off unless this logging rule switches it on.
const QString traceRule = QStringLiteral("quillmic.dictation.debug=true");

bool runTool(const QString& program, const QStringList& arguments, QString* failure) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *failure = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

} // namespace

const QString DictationRig::spokenSentence = QStringLiteral("Hello from Quillmic.");

DictationRig::DictationRig() = default;
DictationRig::~DictationRig() = default;

QString DictationRig::missingPiece() {
    if (QStringLiteral(QUILLMIC_WHISPER_FIXTURE).isEmpty()) {
        return QStringLiteral(
            "the Whisper engine's crafted-model generator (whisper-fixture) is not part of this build");
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER") ||
        qEnvironmentVariableIsEmpty("QUILLMIC_TEST_MIC_FIFO")) {
        return QStringLiteral("needs the test desktop: run under scripts/with-test-desktop");
    }
    return {};
}

bool DictationRig::prepare(QString* failure) {
    for (const char* tool : {"espeak-ng", "sox", "python3"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            *failure = QString::fromLatin1(tool) + QStringLiteral(" is not installed");
            return false;
        }
    }
    if (!work.isValid()) {
        *failure = QStringLiteral("no temporary folder");
        return false;
    }
    fifo = qEnvironmentVariable("QUILLMIC_TEST_MIC_FIFO");

    // The hub serves the crafted speech model under the repository of the smallest catalogue variant.
    const QString speechFolder = repositoryFolder(speechModelRepository);
    if (!QDir().mkpath(speechFolder) ||
        !runTool(QStringLiteral(QUILLMIC_WHISPER_FIXTURE), {QStringLiteral("--crafted"), speechFolder}, failure)) {
        return false;
    }

    speechPcm = synthesizeSpeech(work.path(), failure);
    if (speechPcm.isEmpty()) {
        return false;
    }

    try {
        hub = std::make_unique<HubServerProcess>(work.filePath(QStringLiteral("hub")).toStdString());
    } catch (const std::exception& e) {
        *failure = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

QByteArray DictationRig::synthesizeSpeech(const QString& folder, QString* failure) {
    const QString wav = folder + QStringLiteral("/speech.wav");
    const QString raw = folder + QStringLiteral("/speech.raw");
    if (!runTool(QStringLiteral("espeak-ng"),
                 {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-w"), wav,
                  QStringLiteral("Hello from Quillmic")},
                 failure) ||
        !runTool(QStringLiteral("sox"),
                 {wav, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("2"),
                  QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer"),
                  QStringLiteral("-t"), QStringLiteral("raw"), raw, QStringLiteral("pad"), QStringLiteral("0.2"),
                  QStringLiteral("0.4")},
                 failure)) {
        return {};
    }
    QFile rawFile(raw);
    if (!rawFile.open(QIODevice::ReadOnly)) {
        *failure = QStringLiteral("cannot read ") + raw;
        return {};
    }
    return rawFile.readAll();
}

QString DictationRig::repositoryFolder(const QString& repository) const {
    return work.filePath(QStringLiteral("hub/") + repository);
}

bool DictationRig::installApplication(const QString& id, const QByteArray& windowClass, QString* failure) {
    const QString folder = work.filePath(QStringLiteral("share/applications"));
    QFile entry(folder + u'/' + id + QStringLiteral(".desktop"));
    if (!QDir().mkpath(folder) || !entry.open(QIODevice::WriteOnly)) {
        *failure = QStringLiteral("cannot write ") + entry.fileName();
        return false;
    }
    entry.write(
        "[Desktop Entry]\nType=Application\nName=Quillmic e2e target\nExec=true\nStartupWMClass=" + windowClass + "\n");
    return true;
}

void DictationRig::setHubRules(const std::string& json) {
    hub->setRules(json);
}

bool DictationRig::launch(AppProcess& app, const QMap<QString, QVariant>& settings, QString* failure,
                          const QMap<QString, QString>& environment) {
    writeSettings(app, settings);
    return start(app, failure, environment) && waitUntilReady(app, failure);
}

void DictationRig::writeSettings(AppProcess& app, const QMap<QString, QVariant>& settings) {
    QMap<QString, QVariant> values = TestHome::trayOnly();
    values.insert({{QStringLiteral("selectedModel"), speechModel},
                   {QStringLiteral("language"), QStringLiteral("en")},
                   {QStringLiteral("useSimulateKeypresses"), false}});
    values.insert(settings);
    app.writeSettings(values);
}

bool DictationRig::start(AppProcess& app, QString* failure, const QMap<QString, QString>& environment) {
    logMark = app.logFileLines().size();
    outputMark = app.lines().size();
    QMap<QString, QString> variables{{QStringLiteral("HF_ENDPOINT"), QString::fromStdString(hub->endpoint())},
                                     {QStringLiteral("QT_LOGGING_RULES"), traceRule},
                                     {QStringLiteral("HF_HUB_CACHE"), hubCacheFolder(app)},
                                     {QStringLiteral("XDG_DATA_DIRS"), work.filePath(QStringLiteral("share"))}};
    variables.insert(environment);
    if (!app.start(QStringLiteral(QUILLMIC_APP_BINARY), variables)) {
        *failure = QStringLiteral("the app did not start");
        return false;
    }
    return true;
}

bool DictationRig::waitUntilReady(AppProcess& app, QString* failure) const {
    const QString loaded =
        QStringLiteral("[TranscriptionService] ✅ Model ") + speechModel + QStringLiteral(" loaded successfully in ");
    // Download and load, as the log file tells them; a final failure or an exit ends the wait early.
    const auto logText = [&] { return app.logFileLines().mid(logMark).join(u'\n'); };
    const bool loadEnded = waitUntil(
        [&] {
            return logText().contains(loaded) || logText().contains(QStringLiteral("❌ Failed to load model")) ||
                   !app.isRunning();
        },
        60000);
    if (!loadEnded || !logText().contains(loaded)) {
        *failure = QStringLiteral("the speech model did not load:\n") + logText() + u'\n' + app.transcript();
        return false;
    }
    if (!waitUntil([&] { return app.hasLine(QStringLiteral("[HotkeyManager] Started monitoring"), outputMark); },
                   15000)) {
        *failure = QStringLiteral("the shortcut was not grabbed:\n") + app.transcript();
        return false;
    }
    return true;
}

QString DictationRig::hubCacheFolder(const AppProcess& app) {
    return app.home() + QStringLiteral("/hub-cache");
}

bool DictationRig::hasDownloaded(const AppProcess& app, const QString& repository) {
    // The download names the revision it fetched only after the last of its files is in place.
    return QFile::exists(hubCacheFolder(app) + QStringLiteral("/models--") + QString(repository).replace(u'/', "--") +
                         QStringLiteral("/refs/main"));
}

std::optional<bool> DictationRig::sinkMuted() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("get-sink-mute"), QStringLiteral("spk")});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(pactl.readAll()).trimmed() == u"Mute: yes";
}

bool DictationRig::startRecording(AppProcess& app, XTestKeyboard& keyboard) {
    const qsizetype mark = app.lines().size();
    keyboard.pressRecordingShortcut();
    return waitUntil([&] { return app.hasLine(QStringLiteral("[Coordinator] Recording started"), mark); }, 10000);
}
