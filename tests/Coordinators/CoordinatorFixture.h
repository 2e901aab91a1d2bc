#pragma once

#include "../support/TestHome.h"

#include "App/AppState.h"
#include "Coordinators/TranscriptionCoordinator.h"
#include "Platform/SettingsStore.h"
#include "Services/PermissionsService.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

// What a coordinator test starts each test from: a HOME of the test's own, a fresh settings file and AppState with
// both grants, and a coordinator whose services' part a script plays, wired to the state's services as AppState
// wires its own.
template <typename ScriptedCoordinator> class CoordinatorFixture {
protected:
    // Once, before the first test.
    bool useHome() { return TestHome::use(home); }

    void setUpCoordinator() {
        QFile::remove(home.filePath(QStringLiteral("settings.json")));
        store = std::make_unique<SettingsStore>(home.filePath(QStringLiteral("settings.json")));
        state = std::make_unique<AppState>(*store);
        state->permissionsService()->setMicrophoneGranted(true);
        state->permissionsService()->setAccessibilityGranted(true);
        coordinator = std::make_unique<ScriptedCoordinator>();
        coordinator->appState = state.get();
        coordinator->audioService = state->audioService();
        coordinator->transcriptionService = state->transcriptionService();
        coordinator->textInjectionService = state->textInjectionService();
        coordinator->audioMuteService = state->audioMuteService();
        coordinator->formattingService = state->formattingService();
        coordinator->streamingTranscriber = state->streamingTranscriber();
    }

    // Lets the tasks of a failed test run out before their objects go.
    void tearDownCoordinator() {
        coordinator.reset();
        state.reset();
        store.reset();
    }

    QTemporaryDir home;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<AppState> state;
    std::unique_ptr<ScriptedCoordinator> coordinator;
};
