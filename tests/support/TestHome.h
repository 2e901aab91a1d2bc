#pragma once

// The test process's own HOME: HOME and the XDG base folders the app reads (config, data, state) pointed into a
// temporary folder, so that nothing a test does reaches the user's files, and the settings file seeded there
// before the app reads it.
//
// Header-only so that every test area can use it; needs quillmic_core for the settings store.

#include "Platform/SettingsStore.h"

#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

class TestHome {
public:
    // Points the environment into the folder; false if the folder could not be made.
    static bool use(const QTemporaryDir& home) {
        if (!home.isValid()) {
            return false;
        }
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_STATE_HOME", home.filePath(QStringLiteral("state")).toUtf8());
        return true;
    }

    // A launch that shows the tray icon alone: onboarding finished and no floating widget (the first-run window
    // and the widget have tests of their own).
    static QMap<QString, QVariant> trayOnly() {
        return {{QStringLiteral("onboardingCompleted"), true}, {QStringLiteral("showFloatingWidget"), false}};
    }

    // Writes the values through the application's own store into the settings file at the standard place, where
    // the app reads them at launch.
    static void seedSettings(const QMap<QString, QVariant>& values) {
        SettingsStore seed(SettingsStore::standardPath());
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            seed.setValue(it.key(), it.value());
        }
    }
};
