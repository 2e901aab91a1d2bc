#include "UI/Settings/ShortcutSettingsView.h"

#include "Platform/DisplaySession.h"
#include "Platform/KeyboardHooks.h"
#include "Platform/portal/PortalGlobalShortcut.h"
#include "Services/HotkeyManager.h"
#include "Services/L10n.h"
#include "UI/Controls/CardFrame.h"
#include "UI/Settings/InstructionRow.h"
#include "UI/Settings/PresetShortcutButton.h"
#include "UI/Settings/ShortcutRecorderView.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

QList<ShortcutSettingsView::Preset> ShortcutSettingsView::presets() {
    return {{::tr(QStringLiteral("settings.shortcuts.preset.globe")), 63, 0, true},
            {QStringLiteral("⌃⇧Space"), 49, 0x60000, false},
            {QStringLiteral("⌥Space"), 49, 0x80000, false},
            {QStringLiteral("Fn+F5"), 96, 0, false}};
}

ShortcutSettingsView::ShortcutSettingsView(AppState& appState, HotkeyManager& hotkeyManager, QWidget* parent)
    : SettingsPage(parent), hotkey(hotkeyManager),
      recorder(new ShortcutRecorderView(std::shared_ptr<KeyboardHooks>(KeyboardHooks::createDefault()))),
      changeButton(new QPushButton(::tr(QStringLiteral("settings.shortcuts.change")))) {
    (void)appState;
    setObjectName(QStringLiteral("ShortcutSettingsView"));
    addHeader(::tr(QStringLiteral("settings.shortcuts.title")), ::tr(QStringLiteral("settings.shortcuts.subtitle")));

    recorder->onShortcutRecorded = [this](uint16_t keyCode, uint64_t modifiers) {
        hotkey.setHotkey(keyCode, modifiers);
        setRecording(false);
        showShortcut();
    };
    recorder->onCancel = [this] { setRecording(false); };
    changeButton->setObjectName(QStringLiteral("changeShortcutButton"));
    changeButton->setProperty("buttonStyle", QStringLiteral("bordered"));
    connect(changeButton, &QPushButton::clicked, this, [this] { setRecording(true); });

    auto* shortcut = new QVBoxLayout;
    shortcut->setSpacing(12);
    shortcut->addWidget(text(::tr(QStringLiteral("settings.shortcuts.recordingShortcut")), Theme::Font::headline));
    auto* box = CardFrame::card(12);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(16, 16, 16, 16);
    boxRow->setSpacing(16);
    boxRow->addWidget(recorder, 0, Qt::AlignVCenter);
    boxRow->addStretch(1);
    boxRow->addWidget(changeButton, 0, Qt::AlignVCenter);
    box->setMinimumHeight(32 + 32);
    shortcut->addWidget(box);
    shortcut->addWidget(text(::tr(QStringLiteral("settings.shortcuts.pressHint")), Theme::Font::caption, true, true));
    desktopTriggerNote = text(QString(), Theme::Font::caption, true, true);
    desktopTriggerNote->setObjectName(QStringLiteral("desktopTriggerNote"));
    shortcut->addWidget(desktopTriggerNote);
    connect(&hotkey, &HotkeyManager::desktopTriggerChanged, this, &ShortcutSettingsView::showDesktopTrigger);
    showDesktopTrigger();
    addGroup(shortcut);

    auto* quick = new QVBoxLayout;
    quick->setSpacing(12);
    quick->addWidget(text(::tr(QStringLiteral("settings.shortcuts.quickPresets")), Theme::Font::headline));
    auto* grid = new QGridLayout;
    grid->setSpacing(12);
    const QList<Preset> all = presets();
    const bool globeWorks = hotkey.catchesGlobeKey();
    for (int i = 0; i < all.size(); ++i) {
        // A Globe shortcut the session cannot catch would never fire: shown, but not offered.
        const bool usable = globeWorks || all[i].keyCode != 63;
        auto* button =
            new PresetShortcutButton(all[i].label, all[i].keyCode, all[i].modifiers, all[i].isRecommended && usable);
        button->setEnabled(usable);
        button->setObjectName(QStringLiteral("presetButton%1").arg(i));
        connect(button, &QAbstractButton::clicked, this, [this, button] {
            hotkey.setHotkey(button->keyCode, button->modifiers);
            showShortcut();
        });
        presetButtons << button;
        grid->addWidget(button, i / 2, i % 2, Qt::AlignLeft);
    }
    grid->setColumnStretch(2, 1);
    quick->addLayout(grid);

    QColor orange = Theme::systemOrange();
    orange.setAlphaF(0.1f);
    auto* info = new CardFrame;
    info->setRadius(8);
    info->setFill(orange);
    info->setObjectName(QStringLiteral("globeKeyInstructions"));
    auto* infoColumn = new QVBoxLayout(info);
    infoColumn->setContentsMargins(12, 12, 12, 12);
    infoColumn->setSpacing(8);
    auto* infoTitle = new QHBoxLayout;
    infoTitle->setSpacing(6);
    auto* infoIcon = new QLabel;
    infoIcon->setPixmap(Theme::symbol(QStringLiteral("dialog-information-symbolic"), 12,
                                      palette().color(QPalette::WindowText), devicePixelRatioF()));
    infoTitle->addWidget(infoIcon);
    infoTitle->addWidget(
        text(::tr(globeWorks ? QStringLiteral("settings.shortcuts.globeKeyInstructions.title")
                             : QStringLiteral("settings.shortcuts.globeKeyInstructions.unavailableTitle")),
             Theme::Font::captionMedium));
    infoTitle->addStretch(1);
    infoColumn->addLayout(infoTitle);
    infoColumn->addWidget(
        text(::trShortcut(QStringLiteral("settings.shortcuts.globeKeyInstructions.body"), hotkey.bindsToggleCommand()),
             Theme::Font::caption, true, true));
    quick->addWidget(info);
    addGroup(quick);

    if (DisplaySession::isWaylandSession()) {
        auto* toggle = new CardFrame;
        toggle->setRadius(8);
        toggle->setFill(orange);
        toggle->setObjectName(QStringLiteral("toggleCommandHint"));
        auto* toggleColumn = new QVBoxLayout(toggle);
        toggleColumn->setContentsMargins(12, 12, 12, 12);
        toggleColumn->setSpacing(8);
        toggleColumn->addWidget(
            text(::tr(QStringLiteral("settings.shortcuts.toggleCommand.title")), Theme::Font::captionMedium));
        toggleColumn->addWidget(
            text(::tr(QStringLiteral("settings.shortcuts.toggleCommand.body")), Theme::Font::caption, true, true));
        QLabel* command = text(toggleCommand(QCoreApplication::applicationFilePath(),
                                             QStandardPaths::findExecutable(QStringLiteral("quillmic"))),
                               Theme::Font::captionMedium);
        command->setObjectName(QStringLiteral("toggleCommand"));
        command->setTextInteractionFlags(Qt::TextSelectableByMouse);
        toggleColumn->addWidget(command);
        // Shown once the portal has answered that it binds no shortcuts; the tab does not wait for it.
        toggle->setVisible(false);
        addGroup(toggle);
        PortalGlobalShortcut::checkOffered(QDBusConnection::sessionBus(), toggle,
                                           [toggle](bool offered) { toggle->setVisible(!offered); });
    }

    auto* howTo = new QVBoxLayout;
    howTo->setSpacing(12);
    howTo->addWidget(text(::tr(QStringLiteral("settings.shortcuts.howToUse")), Theme::Font::headline));
    auto* steps = CardFrame::card(12);
    auto* stepColumn = new QVBoxLayout(steps);
    stepColumn->setContentsMargins(16, 16, 16, 16);
    stepColumn->setSpacing(16);
    for (int step = 1; step <= 4; ++step) {
        stepColumn->addWidget(new InstructionRow(
            step, ::trShortcut(QStringLiteral("settings.shortcuts.step%1").arg(step), hotkey.bindsToggleCommand())));
    }
    howTo->addWidget(steps);
    addGroup(howTo);

    showShortcut();
}

QString ShortcutSettingsView::toggleCommand(const QString& runningBinary, const QString& onPath) {
    const QString argument = QStringLiteral(" --toggle");
    const QString running = QFileInfo(runningBinary).canonicalFilePath();
    if (!running.isEmpty() && !onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == running) {
        return QStringLiteral("quillmic") + argument;
    }
    // Not the one on PATH: the key must start this very binary. Quoted for the shell when it has spaces.
    const QString path = runningBinary.contains(u' ') ? u'"' + runningBinary + u'"' : runningBinary;
    return path + argument;
}

QString ShortcutSettingsView::currentShortcut() const {
    return recorder->shortcut();
}

void ShortcutSettingsView::setRecording(bool value) {
    recording = value;
    recorder->setRecording(value);
    changeButton->setVisible(!value);
}

void ShortcutSettingsView::hideEvent(QHideEvent* event) {
    SettingsPage::hideEvent(event);
    // A closed window keeps its tab: a recorder left waiting would take every key press of the other windows.
    if (recording) {
        setRecording(false);
    }
}

void ShortcutSettingsView::showDesktopTrigger() {
    const QString trigger = hotkey.desktopTrigger();
    desktopTriggerNote->setText(
        trigger.isEmpty() ? QString()
                          : L10n::format(::tr(QStringLiteral("settings.shortcuts.desktopTrigger")), {trigger}));
    desktopTriggerNote->setVisible(!trigger.isEmpty());
}

void ShortcutSettingsView::showShortcut() {
    recorder->setShortcut(hotkey.shortcutString());
    for (PresetShortcutButton* button : presetButtons) {
        button->setActive(hotkey.keyCode == button->keyCode && hotkey.modifiers == button->modifiers);
    }
}
