#include "Coordinators/ModelSwitcher.h"

#include "App/AppState.h"
#include "Services/TranscriptionService.h"

#include <QPointer>

#include <QCoroTimer>

#include <chrono>

ModelSwitcher::ModelSwitcher(AppState& state, TranscriptionService& transcription, QObject* parent)
    : QObject(parent), appState(state), service(transcription) {}

void ModelSwitcher::switchTo(const QString& modelId, std::optional<QString> repo) {
    // The engine ignores a load while one runs: a second switch would end at once and leave the first choice
    // loaded under the second one's name.
    if (switching) {
        requestedMeanwhile = true;
        return;
    }
    switching = true;
    Q_EMIT isSwitchingChanged(true);
    run(modelId, std::move(repo));
}

QCoro::Task<void> ModelSwitcher::run(QString modelId, std::optional<QString> repo) {
    QPointer<ModelSwitcher> self(this);
    for (;;) {
        requestedMeanwhile = false;
        service.unloadModel();
        appState.setIsModelLoaded(false);
        co_await service.loadModel(modelId, repo);
        if (!self) {
            co_return;
        }
        if (service.isLoading()) {
            // Another load (the start-up one, the onboarding's first one, a retry from the tray) was running, so
            // the engine ignored this one; it would leave its own model loaded. Its end has no signal of its own,
            // and a tenth of a second is nothing beside a model load.
            while (service.isLoading()) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(100));
                if (!self) {
                    co_return;
                }
            }
            modelId = appState.selectedModel();
            repo.reset();
            // That load may have brought the very model selected: loading it again would only show the user
            // "Loading Model..." a second time.
            if (service.isModelLoaded() && service.loadedModelName() == modelId) {
                finish();
                co_return;
            }
            continue;
        }
        // Settled when the selection is the model just loaded; a request for that same model made during the
        // load (a retry) asks for one more try only when this one failed.
        const QString selected = appState.selectedModel();
        const bool settled = selected == modelId && (!requestedMeanwhile || service.isModelLoaded());
        if (settled) {
            finish();
            co_return;
        }
        modelId = selected;
        repo.reset();
    }
}

void ModelSwitcher::finish() {
    // Cleared first, so that whoever redraws on the loaded flag sees the switch over.
    switching = false;
    appState.setIsModelLoaded(service.isModelLoaded());
    Q_EMIT isSwitchingChanged(false);
}
