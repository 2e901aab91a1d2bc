// The shortcut through the desktop portal's GlobalShortcuts interface, against a double that speaks its
// documented protocol on a private session bus: methods answer with a Request object's path, the outcome comes
// later as that object's Response signal, the session is a handle the portal names, and presses are Activated
// signals.

#include "PortalDoubleBase.h"
#include "PortalDoubleHost.h"

#include "Platform/portal/PortalGlobalShortcut.h"
#include "Platform/portal/PortalShortcut.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QSignalSpy>
#include <QTest>

// The portal's GlobalShortcuts side, on a connection and thread of its own.
class PortalDouble : public PortalDoubleBase {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    using PortalDoubleBase::PortalDoubleBase;
    uint version() const { return 1; }

    // What the test sets and reads; touched only while no call is in flight.
    uint answer = 0;
    QString boundTrigger;
    QString boundId;
    QString sessionPath;

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        const QString path = requestPath(options);
        sessionPath = PortalDoubleBase::sessionPath(options);
        respond(path, answer, {{QStringLiteral("session_handle"), sessionPath}});
        return QDBusObjectPath(path);
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath& session, const QList<PortalShortcut>& shortcuts,
                                  const QString& parentWindow, const QVariantMap& options) {
        (void)parentWindow;
        const QString path = requestPath(options);
        if (session.path() != sessionPath || shortcuts.size() != 1) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown session or shortcuts"));
            return {};
        }
        boundId = shortcuts.first().id;
        boundTrigger = shortcuts.first().properties.value(QStringLiteral("preferred_trigger")).toString();
        respond(path, answer, {});
        return QDBusObjectPath(path);
    }

    void activate(const QString& session, const QString& id) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                         QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234) << QVariantMap();
        bus.send(signal);
    }
};

class PortalGlobalShortcutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("needs a private session bus: run under dbus-run-session");
        }
        QVERIFY(!PortalGlobalShortcut::isOffered(QDBusConnection::sessionBus()));
        QVERIFY(host.start(QStringLiteral("portal")));
        portal = host.portal;
    }

    void triggerNamesTheKeysAsThePortalDoes() {
        QCOMPARE(PortalGlobalShortcut::triggerText(49, 0x60000), QStringLiteral("CTRL+SHIFT+space"));
        QCOMPARE(PortalGlobalShortcut::triggerText(2, 0x180000), QStringLiteral("ALT+LOGO+d"));
        QCOMPARE(PortalGlobalShortcut::triggerText(96, 0), QStringLiteral("F5"));
    }

    void bindsAndTurnsActivationsIntoPresses() {
        QVERIFY(PortalGlobalShortcut::isOffered(QDBusConnection::sessionBus()));
        PortalGlobalShortcut shortcut(QDBusConnection::sessionBus());
        QSignalSpy finished(&shortcut, &PortalGlobalShortcut::bindingFinished);
        QSignalSpy presses(&shortcut, &PortalGlobalShortcut::activated);
        shortcut.start(QStringLiteral("CTRL+SHIFT+space"));
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(shortcut.isBound());
        QCOMPARE(portal->boundId, PortalGlobalShortcut::shortcutId);
        QCOMPARE(portal->boundTrigger, QStringLiteral("CTRL+SHIFT+space"));

        // Another session's or another shortcut's activation is not ours.
        portal->activate(QStringLiteral("/org/freedesktop/portal/desktop/session/other/x"),
                         PortalGlobalShortcut::shortcutId);
        portal->activate(portal->sessionPath, QStringLiteral("something-else"));
        portal->activate(portal->sessionPath, PortalGlobalShortcut::shortcutId);
        QVERIFY(presses.wait(5000));
        QTest::qWait(200);
        QCOMPARE(presses.size(), 1);
    }

    void refusedDialogLeavesTheShortcutUnbound() {
        portal->answer = 1; // the user cancelled
        PortalGlobalShortcut shortcut(QDBusConnection::sessionBus());
        QSignalSpy finished(&shortcut, &PortalGlobalShortcut::bindingFinished);
        shortcut.start(QStringLiteral("CTRL+SHIFT+space"));
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!shortcut.isBound());
        portal->answer = 0;
    }

private:
    PortalDoubleHost<PortalDouble> host;
    PortalDouble* portal = nullptr;
};

QTEST_GUILESS_MAIN(PortalGlobalShortcutTest)
#include "PortalGlobalShortcutTest.moc"
