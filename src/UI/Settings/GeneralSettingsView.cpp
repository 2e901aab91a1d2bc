#include "UI/Settings/GeneralSettingsView.h"

#include "App/AppState.h"
#include "Services/L10n.h"
#include "UI/Settings/SettingRow.h"
#include "UI/Settings/SettingSection.h"
#include "UI/Settings/ToggleSwitch.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

constexpr int separatorIndex = 2;

// A switch bound to one Boolean property of AppState, both ways.
ToggleSwitch* boundSwitch(AppState& state, const char* name, bool (AppState::*get)() const, void (AppState::*set)(bool),
                          void (AppState::*changed)(bool)) {
    auto* toggle = new ToggleSwitch;
    toggle->setObjectName(QString::fromLatin1(name));
    toggle->setChecked((state.*get)());
    // clicked, not toggled: only the user's change is written back.
    QObject::connect(toggle, &QAbstractButton::clicked, &state, [&state, set](bool on) { (state.*set)(on); });
    QObject::connect(&state, changed, toggle, [toggle](bool on) {
        const QSignalBlocker block(toggle);
        toggle->setChecked(on);
    });
    return toggle;
}

} // namespace

QList<GeneralSettingsView::LanguageChoice> GeneralSettingsView::languageChoices() {
    return {{"en", "lang.en"}, {"", "lang.auto"}, {"zh", "lang.zh"}, {"es", "lang.es"}, {"fr", "lang.fr"},
            {"de", "lang.de"}, {"ru", "lang.ru"}, {"ja", "lang.ja"}, {"ko", "lang.ko"}, {"sr", "lang.sr"}};
}

int GeneralSettingsView::languageIndex(const QString& language) {
    const QList<LanguageChoice> choices = languageChoices();
    for (int i = 0; i < choices.size(); ++i) {
        if (choices[i].value == language) {
            return i < separatorIndex ? i : i + 1;
        }
    }
    return -1;
}

GeneralSettingsView::GeneralSettingsView(AppState& state, QWidget* parent)
    : SettingsPage(parent), appState(state), languagePicker(new QComboBox), modePicker(new QComboBox) {
    setObjectName(QStringLiteral("GeneralSettingsView"));

    languagePicker->setObjectName(QStringLiteral("languagePicker"));
    languagePicker->setFixedWidth(180);
    for (const LanguageChoice& choice : languageChoices()) {
        languagePicker->addItem(::tr(choice.key), choice.value);
    }
    languagePicker->insertSeparator(separatorIndex);
    showLanguage(appState.language());
    connect(languagePicker, &QComboBox::activated, this, [this](int index) {
        const QVariant value = languagePicker->itemData(index);
        if (value.isValid()) {
            appState.setLanguage(value.toString());
        }
    });
    connect(&appState, &AppState::languageChanged, this, &GeneralSettingsView::showLanguage);

    auto* language = new QVBoxLayout;
    language->setSpacing(8);
    language->addWidget(new SettingRow(::tr(QStringLiteral("settings.general.recognitionLanguage")), std::nullopt, 200,
                                       languagePicker));
    QLabel* hint =
        text(::tr(QStringLiteral("settings.general.recognitionLanguage.hint")), Theme::Font::caption, true, true);
    hint->setObjectName(QStringLiteral("recognitionLanguageHint"));
    language->addWidget(hint);
    addGroup(language);

    addGroup(new SettingSection(
        ::tr(QStringLiteral("settings.recording.title")), std::nullopt,
        {new SettingRow(::tr(QStringLiteral("settings.recording.floatingWidget")),
                        ::tr(QStringLiteral("settings.recording.floatingWidget.desc")), std::nullopt,
                        boundSwitch(appState, "floatingWidgetSwitch", &AppState::showFloatingWidget,
                                    &AppState::setShowFloatingWidget, &AppState::showFloatingWidgetChanged)),
         new SettingRow(::tr(QStringLiteral("settings.recording.launchAtLogin")),
                        ::tr(QStringLiteral("settings.recording.launchAtLogin.desc")), std::nullopt,
                        boundSwitch(appState, "launchAtLoginSwitch", &AppState::launchAtLogin,
                                    &AppState::setLaunchAtLogin, &AppState::launchAtLoginChanged))}));

    addGroup(new SettingSection(
        ::tr(QStringLiteral("settings.injection.title")), std::nullopt,
        {new SettingRow(::tr(QStringLiteral("settings.injection.simulateKeypresses")),
                        ::tr(QStringLiteral("settings.injection.simulateKeypresses.desc")), std::nullopt,
                        boundSwitch(appState, "simulateKeypressesSwitch", &AppState::useSimulateKeypresses,
                                    &AppState::setUseSimulateKeypresses, &AppState::useSimulateKeypressesChanged))}));

    modePicker->setObjectName(QStringLiteral("dictationModePicker"));
    modePicker->setFixedWidth(170);
    for (AppState::StreamingMode mode : AppState::allStreamingModes()) {
        modePicker->addItem(::tr(QStringLiteral("dictation.mode.") + AppState::rawValue(mode)),
                            QVariant::fromValue(mode));
    }
    showMode();
    connect(modePicker, &QComboBox::activated, this, [this](int index) {
        appState.setStreamingMode(modePicker->itemData(index).value<AppState::StreamingMode>());
    });
    connect(&appState, &AppState::streamingModeChanged, this, &GeneralSettingsView::showMode);
    addGroup(new SettingSection(
        ::tr(QStringLiteral("settings.dictation.title")), ::tr(QStringLiteral("settings.dictation.hint")),
        {new SettingRow(::tr(QStringLiteral("settings.dictation.mode")), std::nullopt, std::nullopt, modePicker)}));
}

void GeneralSettingsView::showLanguage(const QString& language) {
    const QSignalBlocker block(languagePicker);
    languagePicker->setCurrentIndex(languageIndex(language));
}

void GeneralSettingsView::showMode() {
    const QSignalBlocker block(modePicker);
    modePicker->setCurrentIndex(int(AppState::allStreamingModes().indexOf(appState.streamingMode())));
}
