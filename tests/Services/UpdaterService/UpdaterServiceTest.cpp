#include "Services/UpdaterService.h"
#include "Services/L10n.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

// A small HTTP/1.1 server on the loopback interface: each path answers with a status and a body, or never.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    struct Route {
        int status = 200;
        QByteArray body;
        bool silent = false;
        bool trickle = false; // the headers, then one byte of the body every 100 ms, never ending
    };

    LoopbackHttpServer() {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            }
        });
    }
    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
    }

    QMap<QByteArray, Route> routes;
    int requests = 0;

private:
    void answer(QTcpSocket* socket) {
        QByteArray& pending = buffers[socket];
        pending += socket->readAll();
        if (!pending.contains("\r\n\r\n")) {
            return;
        }
        ++requests;
        const QList<QByteArray> requestLine = pending.left(pending.indexOf("\r\n")).split(' ');
        pending.clear();
        const QByteArray path = requestLine.value(1);
        const Route route = routes.value(path, Route{404, "not here"});
        if (route.silent) {
            return;
        }
        const QByteArray reason = route.status == 200 ? "OK" : "Not Found";
        if (route.trickle) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: 100000000\r\n\r\n");
            auto* drip = new QTimer(socket);
            connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
            drip->start(100);
            return;
        }
        socket->write("HTTP/1.1 " + QByteArray::number(route.status) + " " + reason +
                      "\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                      QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n\r\n" + route.body);
        socket->disconnectFromHost();
    }

    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> buffers;
};

namespace {

QByteArray appcast(const QList<std::pair<QString, QString>>& releases) {
    QString items;
    for (const auto& [shortVersion, build] : releases) {
        items += QStringLiteral("    <item>\n"
                                "      <title>Quillmic %1</title>\n"
                                "      <link>https://quillmic.example/download/%1</link>\n"
                                "      <sparkle:releaseNotesLink>https://quillmic.example/notes/%1.html"
                                "</sparkle:releaseNotesLink>\n"
                                "      <pubDate>Mon, 14 Dec 2026 10:00:00 +0000</pubDate>\n"
                                "      <enclosure url=\"https://quillmic.example/quillmic-%1.tar.gz\" "
                                "sparkle:version=\"%2\" sparkle:shortVersionString=\"%1\" length=\"1623481\" "
                                "type=\"application/octet-stream\"/>\n"
                                "    </item>\n")
                     .arg(shortVersion, build);
    }
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\" "
                          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                          "  <channel>\n"
                          "    <title>Quillmic Changelog</title>\n"
                          "    <link>https://quillmic.example/appcast.xml</link>\n"
                          "    <description>Most recent changes.</description>\n"
                          "    <language>en</language>\n"
                          "%1"
                          "  </channel>\n"
                          "</rss>\n")
        .arg(items)
        .toUtf8();
}

QString childText(QWidget* parent, const char* name) {
    auto* label = parent->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

} // namespace

class UpdaterServiceTest : public QObject {
    Q_OBJECT
private:
    LoopbackHttpServer server;

    // Runs a user-initiated check on the service and returns the dialog it showed.
    QWidget* checkAndWaitForDialog(UpdaterService& updater) {
        QSignalSpy finished(&updater, &UpdaterService::checkFinished);
        updater.checkForUpdates();
        if (!finished.wait(10000)) {
            return nullptr;
        }
        QWidget* dialog = updater.dialog();
        if (dialog && !QTest::qWaitForWindowExposed(dialog)) {
            return nullptr;
        }
        return dialog;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(server.listen());
        server.routes["/newer.xml"] = {200, appcast({{"0.9.0", "0"}, {"1.2.0", "3"}, {"1.0.0", "1"}})};
        server.routes["/same.xml"] = {200, appcast({{"0.9.0", "0"}, {"1.0.0", "1"}})};
        server.routes["/older.xml"] = {200, appcast({{"0.9.0", "0"}})};
        server.routes["/broken.xml"] = {200, appcast({{"1.2.0", "3"}}).left(300)};
        server.routes["/silent.xml"] = {200, {}, true};
        server.routes["/trickle.xml"] = {200, {}, false, true};
    }

    void newerReleaseOffersItsDownloadPage() {
        UpdaterService updater(server.url("/newer.xml"), "1.0.0", "1");
        QWidget* dialog = checkAndWaitForDialog(updater);
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("updateDialog"));
        QCOMPARE(childText(dialog, "updateTitle"), ::tr("updates.available.title"));
        QCOMPARE(childText(dialog, "updateMessage"),
                 L10n::format(::tr("updates.available.message"), {QStringLiteral("1.2.0"), QStringLiteral("1.0.0")}));
        auto* notes = dialog->findChild<QLabel*>("releaseNotesLink");
        QVERIFY(notes);
        QCOMPARE(notes->property("url").toUrl(), QUrl("https://quillmic.example/notes/1.2.0.html"));
        auto* download = dialog->findChild<QPushButton*>("downloadButton");
        QVERIFY(download);
        QCOMPARE(download->property("url").toUrl(), QUrl("https://quillmic.example/download/1.2.0"));
        // Closing it ends it; the service can check again.
        QPointer<QWidget> closed = dialog;
        QTest::mouseClick(dialog->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
        QTRY_VERIFY(closed.isNull());
        QVERIFY(updater.canCheckForUpdates());
    }

    void sameOrOlderIsUpToDate_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("build");
        QTest::newRow("same version and build") << "/same.xml"
                                                << "1";
        QTest::newRow("only older releases") << "/older.xml"
                                             << "1";
        // A release numbered like ours but from an earlier build is not an update.
        QTest::newRow("same version, later build here") << "/same.xml"
                                                        << "5";
    }
    void sameOrOlderIsUpToDate() {
        QFETCH(QString, path);
        QFETCH(QString, build);
        UpdaterService updater(server.url(path), "1.0.0", build);
        QWidget* dialog = checkAndWaitForDialog(updater);
        QVERIFY(dialog);
        QCOMPARE(childText(dialog, "updateTitle"), ::tr("updates.upToDate.title"));
        QVERIFY(childText(dialog, "updateMessage").contains("1.0.0"));
        QVERIFY(!dialog->findChild<QPushButton*>("downloadButton"));
        dialog->close();
    }

    void failuresShowTheError_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("says");
        QTest::newRow("404") << "/missing.xml"
                             << "HTTP 404";
        QTest::newRow("timeout") << "/silent.xml"
                                 << "did not answer within 0.5 seconds";
        QTest::newRow("trickling server") << "/trickle.xml"
                                          << "did not answer within 0.5 seconds";
        QTest::newRow("malformed XML") << "/broken.xml"
                                       << "could not be read";
    }
    void failuresShowTheError() {
        QFETCH(QString, path);
        QFETCH(QString, says);
        UpdaterService updater(server.url(path), "1.0.0", "1", std::chrono::milliseconds(500));
        QWidget* dialog = checkAndWaitForDialog(updater);
        QVERIFY(dialog);
        QCOMPARE(childText(dialog, "updateTitle"), ::tr("updates.error.title"));
        QVERIFY2(childText(dialog, "updateMessage").contains(says), qPrintable(childText(dialog, "updateMessage")));
        QVERIFY(updater.canCheckForUpdates());
        dialog->close();
    }

    void oneCheckAtATime() {
        UpdaterService updater(server.url("/silent.xml"), "1.0.0", "1", std::chrono::milliseconds(500));
        QSignalSpy flag(&updater, &UpdaterService::canCheckForUpdatesChanged);
        QSignalSpy finished(&updater, &UpdaterService::checkFinished);
        const int before = server.requests;
        updater.checkForUpdates();
        QVERIFY(!updater.canCheckForUpdates());
        updater.checkForUpdates();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(server.requests - before, 1);
        QCOMPARE(flag.size(), 2);
        QCOMPARE(flag.at(0).at(0).toBool(), false);
        QCOMPARE(flag.at(1).at(0).toBool(), true);
        // A new answer replaces the dialog on screen.
        QPointer<QWidget> first = updater.dialog();
        QVERIFY(first);
        updater.checkForUpdates();
        QVERIFY(finished.wait(10000));
        QTRY_VERIFY(first.isNull());
        QVERIFY(updater.dialog());
        updater.dialog()->close();
    }

    void withoutAFeedNothingHappens() {
        UpdaterService updater{QUrl()};
        QVERIFY(!updater.feedDeclared());
        QVERIFY(!updater.canCheckForUpdates());
        QSignalSpy finished(&updater, &UpdaterService::checkFinished);
        const int before = server.requests;
        updater.checkForUpdates();
        QVERIFY(!finished.wait(300));
        QCOMPARE(server.requests, before);
        QVERIFY(!updater.dialog());
        // The application's own instance has the feed the build compiled in, here none unless configured.
        QCOMPARE(UpdaterService::shared().feedDeclared(), !QStringLiteral(QUILLMIC_UPDATE_FEED_URL).isEmpty());
        QCOMPARE(UpdaterService::shared().canCheckForUpdates(), UpdaterService::shared().feedDeclared());
    }
};

QTEST_MAIN(UpdaterServiceTest)
#include "UpdaterServiceTest.moc"
