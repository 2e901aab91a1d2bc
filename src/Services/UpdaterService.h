#pragma once

#include <QObject>

// The update check against the appcast feed that the build declares (QUILLMIC_UPDATE_FEED_URL).
class UpdaterService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    static UpdaterService& shared();

    // Whether the build declares an update feed.
    static bool feedDeclared();
    bool canCheckForUpdates() const { return canCheck; }
    // The user-initiated check.
    void checkForUpdates();

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool value);

private:
    UpdaterService();
    bool canCheck = false;
};
