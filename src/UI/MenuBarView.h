#pragma once

#include "UI/Controls/SymbolIcon.h"

#include <QColor>
#include <QString>
#include <QWidget>

class AppState;
class MenuPermissionRow;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class ToggleSwitch;
class UpdaterService;

// The popover's content, one narrow column: the state with its colour, the speech model, missing grants, three
// quick settings, the shortcut, and the actions. It keeps no state of its own: everything it changes goes through
// AppState, the permission service, the updater or a notification, and it redraws from them.
class MenuBarView : public QWidget {
    Q_OBJECT
public:
    MenuBarView(AppState& appState, UpdaterService* updater, QWidget* parent = nullptr);

    UpdaterService* const updater;

    // What the model row shows, tested in this order: loaded, load failed, loading (progress above 0), not loaded.
    enum class ModelLineKind { loaded, failed, loading, notLoaded };
    struct ModelLine {
        ModelLineKind kind;
        SymbolIcon::Name icon;
        QColor iconColor;
        QString text;
    };
    static ModelLine modelLine(bool isModelLoaded, bool modelLoadFailed, double progress, const QString& selectedModel,
                               const QString& failureText);
    // The catalogue name of the selected model, or the id itself when the catalogue lacks it.
    static QString modelDisplayName(const QString& selectedModel);
    // The recognition languages the popover offers, in its order: (stored value, text key).
    static const QList<std::pair<QString, QString>>& languageChoices();

    // Starts a new instance of the installed binary, then quits this one, also when the start failed.
    static void relaunch();

    // Reads AppState, the grants, the shortcut and the updater afresh.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildStatus();
    QWidget* buildPermissions();
    QWidget* buildQuickSettings();
    QWidget* buildShortcut();
    QWidget* buildActions();
    QFrame* divider();
    QWidget* symbolLabel(SymbolIcon::Name symbol, const QString& text);
    void setTone(QWidget* widget, const QString& tone);

    AppState& appState;

    QLabel* appIcon = nullptr;
    QLabel* statusDot = nullptr;
    QLabel* statusText = nullptr;
    QLabel* modelIcon = nullptr;
    QLabel* modelText = nullptr;
    QPushButton* retryButton = nullptr;
    QProgressBar* modelProgress = nullptr;
    QVBoxLayout* modelStateLayout = nullptr;
    QWidget* problemRow = nullptr;
    QLabel* problemText = nullptr;
    QLabel* problemIcon = nullptr;
    QFrame* permissionsDivider = nullptr;
    QWidget* permissionsSection = nullptr;
    MenuPermissionRow* microphoneRow = nullptr;
    MenuPermissionRow* accessibilityRow = nullptr;
    ToggleSwitch* formattingToggle = nullptr;
    QComboBox* modePicker = nullptr;
    QComboBox* languagePicker = nullptr;
    QLabel* shortcutHint = nullptr;
    QLabel* shortcutText = nullptr;
    QPushButton* checkForUpdatesButton = nullptr;
    QList<std::pair<QLabel*, SymbolIcon::Name>> labelSymbols;
};
