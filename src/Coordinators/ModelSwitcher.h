#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

class AppState;
class TranscriptionService;

// Switches the speech engine to another model for every window that offers the choice (the Model tab and the
// onboarding): unload, `isModelLoaded` false, a load, then the engine's flag copied into the state. One switch
// runs at a time; a choice made meanwhile, from either window, is taken up when the running load ends, so the
// engine ends with the model selected last. Main thread only.
class ModelSwitcher : public QObject {
    Q_OBJECT
public:
    ModelSwitcher(AppState& appState, TranscriptionService& service, QObject* parent = nullptr);

    // Unloads and loads `modelId`; the caller has stored the selection. While a switch runs, the request only
    // marks the running one to look at the selection again when its load ends.
    void switchTo(const QString& modelId, std::optional<QString> repo = std::nullopt);
    bool isSwitching() const { return switching; }

Q_SIGNALS:
    void isSwitchingChanged(bool switching);

private:
    QCoro::Task<void> run(QString modelId, std::optional<QString> repo);
    void finish();

    AppState& appState;
    TranscriptionService& service;
    bool switching = false;
    bool requestedMeanwhile = false;
};
