#pragma once

#include "../../support/TestHome.h"
#include "App/AppState.h"
#include "Platform/SettingsStore.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

// A temporary HOME with its own settings file and AppState, and the application's style.
struct SettingsTestHome {
    QTemporaryDir home;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<AppState> state;

    bool setUp() {
        if (!TestHome::use(home)) {
            return false;
        }
        Theme::applyApplicationStyle(*qApp);
        store = std::make_unique<SettingsStore>(settingsPath());
        state = std::make_unique<AppState>(*store);
        return true;
    }
    void tearDown() {
        state.reset();
        store.reset();
    }
    QString settingsPath() const { return home.filePath("config/Quillmic/settings.json"); }
    // What the settings file holds now, read by a store of its own.
    QVariant stored(const QString& key) const { return SettingsStore(settingsPath()).value(key); }
};
