#pragma once

#include "Services/UpdateCheckResult.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QWidget;

// The update check: reads the appcast feed that the build declares (QUILLMIC_UPDATE_FEED_URL), compares its
// newest release with this build, and shows the answer in a small dialog. It never downloads or runs an
// installer: an update is taken through the package manager or the release's download page. Main thread.
class UpdaterService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    // On the feed compiled into the build; no feed when the build declares none.
    static UpdaterService& shared();

    // Tests give their own feed (empty: none), build and time limit.
    explicit UpdaterService(QUrl feedUrl, QString appVersion = QStringLiteral(QUILLMIC_VERSION),
                            QString appBuild = QStringLiteral(QUILLMIC_BUILD_NUMBER),
                            std::chrono::milliseconds timeout = std::chrono::seconds(30), QObject* parent = nullptr);
    ~UpdaterService() override;

    // Whether a feed is declared; without one nothing offers a check.
    bool feedDeclared() const { return !feed.isEmpty(); }
    QUrl feedUrl() const { return feed; }
    // A check can start now: a feed is declared and no check is running.
    bool canCheckForUpdates() const { return canCheck; }

    // The user-initiated check: runs it and shows its dialog. Does nothing without a feed or while one runs.
    void checkForUpdates();
    // The check alone: fetch, read and compare.
    QCoro::Task<UpdateCheckResult> check();

    // Where the answer goes; by default the update dialog. Tests may record it instead.
    using Presenter = std::function<void(const UpdateCheckResult&)>;
    void setPresenter(Presenter presenter) { present = std::move(presenter); }
    // The dialog the last check showed, while it is open.
    QWidget* dialog() const { return shownDialog; }

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool value);
    void checkFinished(const UpdateCheckResult& result);

private:
    void setCanCheckForUpdates(bool value);
    QCoro::Task<void> runUserCheck();
    void showDialog(const UpdateCheckResult& result);

    QUrl feed;
    QString version;
    QString build;
    std::chrono::milliseconds timeLimit;
    bool canCheck = false;
    QNetworkAccessManager* network;
    Presenter present;
    QPointer<QWidget> shownDialog;
};
