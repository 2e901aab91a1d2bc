#pragma once

#include "Models/FormattingProfile.h"
#include "UI/Settings/SettingsPage.h"

#include <QList>
#include <QMap>
#include <QString>

class AppProfileMapEditor;
class AppState;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;
class SettingRow;
class ToggleSwitch;

// The Formatting tab: formatting on or off, the formatting model, the profiles and which application gets which.
// Every edit goes straight into AppState, which stores it.
class FormattingSettingsView : public SettingsPage {
    Q_OBJECT
public:
    explicit FormattingSettingsView(AppState& appState, QWidget* parent = nullptr);

    // A built-in profile's fixed title ("profile.<id>"), any other profile's name.
    static QString title(const FormattingProfile& profile);
    // The list with a new, enabled profile at the end: the given id, the "New profile" name, no instruction.
    static QList<FormattingProfile> addingProfile(const QList<FormattingProfile>& profiles, const QString& id);
    struct Deletion {
        QList<FormattingProfile> profiles;
        QMap<QString, QString> appMap;
    };
    // Without every profile of that id; the applications mapped to it fall back to "plain" and keep their entry.
    static Deletion deletingProfile(const QList<FormattingProfile>& profiles, const QMap<QString, QString>& appMap,
                                    const QString& id);
    // A fresh profile id: a UUID in its canonical upper-case form.
    static QString newProfileId();

    void addProfile();
    void deleteProfile(const FormattingProfile& profile);

    AppProfileMapEditor* mapEditor() const { return editor; }

private:
    struct ProfileCard {
        QWidget* card = nullptr;
        QLineEdit* name = nullptr;
        ToggleSwitch* enabled = nullptr;
        QPlainTextEdit* instruction = nullptr;
    };
    void refresh();
    void rebuildProfiles();
    void updateProfiles();
    ProfileCard makeCard(qsizetype index, const FormattingProfile& profile);
    void editProfile(qsizetype index, const std::function<void(FormattingProfile&)>& edit);

    AppState& appState;
    ToggleSwitch* enableSwitch;
    SettingRow* modelRow;
    QComboBox* modelPicker;
    QWidget* profilesGroup;
    QVBoxLayout* cardsLayout;
    QList<ProfileCard> cards;
    QStringList cardIds;
    AppProfileMapEditor* editor;
    // Set while the cards are filled from AppState, so that filling them writes nothing back.
    bool filling = false;
};
