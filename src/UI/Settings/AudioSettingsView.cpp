#include "UI/Settings/AudioSettingsView.h"

#include "App/AppState.h"
#include "Services/AudioDeviceService.h"
#include "Services/AudioLevelMonitor.h"
#include "Services/L10n.h"
#include "UI/Controls/CardFrame.h"
#include "UI/Settings/AudioLevelBar.h"
#include "UI/Settings/SettingRow.h"
#include "UI/Settings/ToggleSwitch.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

AudioSettingsView::AudioSettingsView(AppState& state, QList<AudioInputDevice> inputDevices,
                                     AudioLevelMonitor* levelMonitor, const QColor& meterColor, QWidget* parent)
    : SettingsPage(parent), appState(state), devices(std::move(inputDevices)), monitor(levelMonitor), amber(meterColor),
      shownMicrophone(state.selectedMicrophoneUID()), picker(new QComboBox), micSymbol(new QLabel),
      bar(new AudioLevelBar(meterColor)) {
    setObjectName(QStringLiteral("AudioSettingsView"));
    monitor->setParent(this);
    addHeader(::tr(QStringLiteral("settings.tab.audio")), ::tr(QStringLiteral("settings.audio.subtitle")));

    auto* microphoneGroup = new QVBoxLayout;
    microphoneGroup->setSpacing(8);
    microphoneGroup->addWidget(text(::tr(QStringLiteral("settings.audio.microphone.title")), Theme::Font::headline));
    // The controls on the card every tab uses.
    CardFrame* microphoneCard = CardFrame::card(10);
    microphoneCard->setObjectName(QStringLiteral("microphoneCard"));
    auto* microphone = new QVBoxLayout(microphoneCard);
    microphone->setContentsMargins(14, 14, 14, 14);
    microphone->setSpacing(8);
    picker->setObjectName(QStringLiteral("microphonePicker"));
    picker->setAccessibleName(::tr(QStringLiteral("settings.audio.microphone.title")));
    picker->setFixedWidth(280);
    fillPicker();
    connect(picker, &QComboBox::activated, this, [this](int index) {
        const QString uid = picker->itemData(index).toString();
        // Choosing the entry already chosen is no change.
        if (uid != appState.selectedMicrophoneUID()) {
            appState.setSelectedMicrophoneUID(uid);
        }
    });
    connect(&appState, &AppState::selectedMicrophoneUIDChanged, this, [this](const QString& uid) {
        showSelection();
        if (uid != shownMicrophone) {
            shownMicrophone = uid;
            refreshMonitor();
        }
    });
    microphone->addWidget(picker);

    auto* refresh = new QPushButton(::tr(QStringLiteral("settings.audio.refreshList")));
    refresh->setObjectName(QStringLiteral("refreshDevicesButton"));
    refresh->setProperty("buttonStyle", QStringLiteral("bordered"));
    connect(refresh, &QPushButton::clicked, this, [this] {
        devices = AudioDeviceService::availableInputDevices();
        fillPicker();
        refreshMonitor();
    });
    auto* refreshRow = new QHBoxLayout;
    refreshRow->addWidget(refresh);
    refreshRow->addStretch(1);
    microphone->addLayout(refreshRow);
    microphone->addWidget(text(::tr(QStringLiteral("settings.audio.applyHint")), Theme::Font::caption, true, true));

    auto* meter = new QHBoxLayout;
    meter->setSpacing(10);
    micSymbol->setObjectName(QStringLiteral("microphoneLevelSymbol"));
    micSymbol->setFixedSize(16, 16);
    meter->addWidget(micSymbol, 0, Qt::AlignVCenter);
    meter->addWidget(bar, 1, Qt::AlignVCenter);
    microphone->addSpacing(8);
    microphone->addLayout(meter);
    microphone->addWidget(text(::tr(QStringLiteral("settings.audio.level.hint")), Theme::Font::caption, true, true));
    microphoneGroup->addWidget(microphoneCard);
    addGroup(microphoneGroup);
    connect(monitor, &AudioLevelMonitor::levelChanged, this, &AudioSettingsView::showLevel);
    showLevel(monitor->level());

    auto* mute = new ToggleSwitch;
    mute->setObjectName(QStringLiteral("muteSwitch"));
    mute->setChecked(appState.muteAudioWhileRecording());
    connect(mute, &QAbstractButton::clicked, this, [this](bool on) { appState.setMuteAudioWhileRecording(on); });
    connect(&appState, &AppState::muteAudioWhileRecordingChanged, mute, [mute](bool on) {
        const QSignalBlocker block(mute);
        mute->setChecked(on);
    });
    // The switch row every tab uses: label and explanation on the left, the switch at the trailing edge.
    auto* muteRow = new SettingRow(::tr(QStringLiteral("settings.recording.mute")),
                                   ::tr(QStringLiteral("settings.recording.mute.desc")), std::nullopt, mute);
    muteRow->setObjectName(QStringLiteral("muteRow"));
    muteRow->titleLabel()->setBuddy(mute);
    addGroup(muteRow);
}

AudioSettingsView::~AudioSettingsView() {
    monitor->stop();
}

void AudioSettingsView::fillPicker() {
    const QSignalBlocker block(picker);
    picker->clear();
    picker->addItem(::tr(QStringLiteral("settings.audio.microphone.systemDefault")), QString());
    for (const AudioInputDevice& device : devices) {
        picker->addItem(device.name, device.uid);
    }
    showSelection();
}

void AudioSettingsView::showSelection() {
    const QSignalBlocker block(picker);
    // A stored microphone that is not listed selects no entry.
    picker->setCurrentIndex(picker->findData(appState.selectedMicrophoneUID()));
}

void AudioSettingsView::refreshMonitor() {
    if (appState.transcriptionState().isRecording()) {
        monitor->stop();
        return;
    }
    monitor->start(appState.selectedMicrophoneUID());
}

void AudioSettingsView::showLevel(double level) {
    bar->setLevel(level);
    const QColor color = isLevelLive(level) ? amber : Theme::secondaryLabel(Theme::scheme(palette()));
    micSymbol->setPixmap(
        Theme::symbol(QStringLiteral("audio-input-microphone-symbolic"), 16, color, devicePixelRatioF()));
    micSymbol->setProperty("live", isLevelLive(level));
}

void AudioSettingsView::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    refreshMonitor();
}

void AudioSettingsView::hideEvent(QHideEvent* event) {
    SettingsPage::hideEvent(event);
    monitor->stop();
}
