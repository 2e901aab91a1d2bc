#pragma once

#include "UI/Settings/SettingsPage.h"

#include <QList>
#include <QString>

#include <optional>

class AppState;
class ModelCard;
class QLabel;
class QProgressBar;
class QPushButton;

// The Model tab: load state and progress of the speech model, one card per catalogue model, where the figures
// come from, and a way to run the onboarding again.
class ModelSettingsView : public SettingsPage {
    Q_OBJECT
public:
    explicit ModelSettingsView(AppState& appState, bool isReloading = false, QWidget* parent = nullptr);

    // A model switch started here is running.
    bool isReloading() const { return reloading; }
    const QList<ModelCard*>& cards() const { return modelCards; }

    // The note under the cards.
    static inline const QString figuresNote = QStringLiteral(
        "Speed measured on an Apple M2 transcribing a 32-second dictation; your computer will differ. "
        "Accuracy is the model authors' published word-error rate on standard benchmarks, not our own measurement.");

private:
    void selectModel(const QString& modelId, const std::optional<QString>& repo);
    void restartOnboarding();
    void setReloading(bool value);
    void refresh();

    AppState& appState;
    bool reloading;
    QLabel* statusIcon;
    QLabel* statusTitle;
    QLabel* statusModel;
    QProgressBar* progressBar;
    QList<ModelCard*> modelCards;
    QPushButton* restartButton;
};
