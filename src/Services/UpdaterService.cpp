#include "Services/UpdaterService.h"

#include "Platform/Console.h"
#include "Services/Appcast.h"
#include "UI/UpdateDialog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <QCoroNetworkReply>

UpdaterService& UpdaterService::shared() {
    static UpdaterService* instance =
        new UpdaterService(QUrl(QStringLiteral(QUILLMIC_UPDATE_FEED_URL))); // process-wide
    return *instance;
}

UpdaterService::UpdaterService(QUrl feedUrl, QString appVersion, QString appBuild, std::chrono::milliseconds timeout,
                               QObject* parent)
    : QObject(parent), feed(std::move(feedUrl)), version(std::move(appVersion)), build(std::move(appBuild)),
      timeLimit(timeout), network(new QNetworkAccessManager(this)) {
    present = [this](const UpdateCheckResult& result) { showDialog(result); };
    // Without a feed the flag stays false for the whole run.
    canCheck = feedDeclared();
}

UpdaterService::~UpdaterService() {
    delete shownDialog.data();
}

void UpdaterService::setCanCheckForUpdates(bool value) {
    canCheck = value;
    Q_EMIT canCheckForUpdatesChanged(value);
}

void UpdaterService::checkForUpdates() {
    if (!feedDeclared() || !canCheck) {
        return;
    }
    runUserCheck();
}

QCoro::Task<void> UpdaterService::runUserCheck() {
    QPointer<UpdaterService> self(this);
    setCanCheckForUpdates(false);
    const UpdateCheckResult result = co_await check();
    if (!self) {
        co_return;
    }
    setCanCheckForUpdates(true);
    if (present) {
        present(result);
    }
    Q_EMIT checkFinished(result);
}

QCoro::Task<UpdateCheckResult> UpdaterService::check() {
    UpdateCheckResult result;
    result.currentVersion = version;
    if (!feedDeclared()) {
        result.error = QStringLiteral("No update feed is declared.");
        co_return result;
    }
    QPointer<UpdaterService> self(this);
    QNetworkRequest request(feed);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Quillmic/%1").arg(version));
    QNetworkReply* reply = network->get(request);
    // The limit is for the whole check: a transfer timeout counts only silence, so a server that trickles bytes
    // would keep the check (and its greyed menu item) going for ever.
    QTimer::singleShot(timeLimit, reply, &QNetworkReply::abort);
    co_await reply;
    if (!self) {
        co_return result;
    }
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError networkError = reply->error();
    if (status >= 400) {
        result.error = QStringLiteral("The update feed could not be loaded: the server answered HTTP %1.").arg(status);
    } else if (networkError == QNetworkReply::OperationCanceledError || networkError == QNetworkReply::TimeoutError) {
        // Only the time limit aborts a reply.
        result.error = QStringLiteral("The update server did not answer within %1 seconds.")
                           .arg(std::chrono::duration<double>(timeLimit).count());
    } else if (networkError != QNetworkReply::NoError) {
        result.error = QStringLiteral("The update feed could not be loaded: %1.").arg(reply->errorString());
    }
    if (!result.error.isEmpty()) {
        Console::print(QStringLiteral("[UpdaterService] ") + result.error);
        co_return result;
    }

    const Appcast::Parsed parsed = Appcast::parse(reply->readAll());
    if (!parsed.error.isEmpty()) {
        result.error = QStringLiteral("The update feed could not be read: %1").arg(parsed.error);
        Console::print(QStringLiteral("[UpdaterService] ") + result.error);
        co_return result;
    }
    const std::optional<AppcastItem> newest = Appcast::newest(parsed.items);
    if (newest && Appcast::compare(*newest, version, build) > 0) {
        result.kind = UpdateCheckResult::Kind::updateAvailable;
        result.update = *newest;
        Console::print(QStringLiteral("[UpdaterService] Version %1 is available (this is %2, build %3)")
                           .arg(newest->displayVersion(), version, build));
    } else {
        result.kind = UpdateCheckResult::Kind::upToDate;
        Console::print(QStringLiteral("[UpdaterService] Up to date (%1, build %2)").arg(version, build));
    }
    co_return result;
}

void UpdaterService::showDialog(const UpdateCheckResult& result) {
    // One answer on screen at a time: a new check replaces the last dialog.
    if (shownDialog) {
        shownDialog->close();
    }
    auto* dialog = new UpdateDialog(result);
    shownDialog = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
