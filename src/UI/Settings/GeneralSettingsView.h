#pragma once

#include "UI/Settings/SettingsPage.h"

#include <QList>
#include <QString>

class AppState;
class QComboBox;
class ToggleSwitch;

// The General tab: recognition language, floating widget, launch at login, simulated keypresses and the
// dictation mode. Every control writes its AppState property at once and follows the property when it changes
// elsewhere.
class GeneralSettingsView : public SettingsPage {
    Q_OBJECT
public:
    explicit GeneralSettingsView(AppState& appState, QWidget* parent = nullptr);

    struct LanguageChoice {
        QString value; // stored in AppState.language; "" detects the language
        QString key;
    };
    // Menu order; the separator follows the first two.
    static QList<LanguageChoice> languageChoices();
    // The picker index of a stored language (the separator counted), -1 for a value the menu lacks.
    static int languageIndex(const QString& language);

private:
    void showLanguage(const QString& language);
    void showMode();

    AppState& appState;
    QComboBox* languagePicker;
    QComboBox* modePicker;
};
