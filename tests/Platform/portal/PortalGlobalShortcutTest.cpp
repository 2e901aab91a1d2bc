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

#include <functional>
#include <map>
#include <memory>
#include <optional>

// A session the double made: Close ends it, as org.freedesktop.portal.Session does.
class SessionDouble : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")

public:
    explicit SessionDouble(std::function<void()> onClose) : closed(std::move(onClose)) {}
    bool bound = false;

public Q_SLOTS:
    void Close() { closed(); }

private:
    std::function<void()> closed;
};

// The portal's GlobalShortcuts side, on a connection and thread of its own.
class PortalDouble : public PortalDoubleBase {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    using PortalDoubleBase::PortalDoubleBase;
    uint version() const { return 1; }

    // What the test sets and reads; touched only while no call is in flight.
    // The answer to BindShortcuts, where the desktop shows its dialog.
    uint answer = 0;
    // Like a desktop that remembers the user's first choice: later preferred triggers are not taken.
    bool keepsFirstTrigger = false;
    QString keptTrigger;
    QString boundTrigger;
    QString boundId;
    QString sessionPath;
    std::map<QString, std::unique_ptr<SessionDouble>> sessions;

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        const QString path = requestPath(options);
        const QString session = PortalDoubleBase::sessionPath(options);
        auto object = std::make_unique<SessionDouble>([this, session] {
            bus.unregisterObject(session);
            // Ends after this call returns: the object answering it must live until then.
            QMetaObject::invokeMethod(
                this, [this, session] { sessions.erase(session); }, Qt::QueuedConnection);
        });
        bus.registerObject(session, object.get(), QDBusConnection::ExportAllSlots);
        sessions[session] = std::move(object);
        sessionPath = session;
        respond(path, 0, {{QStringLiteral("session_handle"), session}});
        return QDBusObjectPath(path);
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath& session, const QList<PortalShortcut>& shortcuts,
                                  const QString& parentWindow, const QVariantMap& options) {
        (void)parentWindow;
        const QString path = requestPath(options);
        const auto found = sessions.find(session.path());
        if (found == sessions.end() || found->second->bound || shortcuts.size() != 1) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown or already bound session"));
            return {};
        }
        found->second->bound = true;
        if (answer != 0) {
            respond(path, answer, {});
            return QDBusObjectPath(path);
        }
        boundId = shortcuts.first().id;
        boundTrigger = shortcuts.first().properties.value(QStringLiteral("preferred_trigger")).toString();
        if (!keepsFirstTrigger || keptTrigger.isEmpty()) {
            keptTrigger = boundTrigger;
        }
        // Worded as a desktop shows it to people, not in the trigger format.
        QString description = keptTrigger;
        description.replace(QStringLiteral("CTRL"), QStringLiteral("Ctrl"))
            .replace(QStringLiteral("SHIFT"), QStringLiteral("Shift"))
            .replace(QStringLiteral("ALT"), QStringLiteral("Alt"));
        const QList<PortalShortcut> result{
            {boundId,
             {{QStringLiteral("description"), QStringLiteral("Start or stop a dictation")},
              {QStringLiteral("trigger_description"), description}}}};
        respond(path, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(result)}});
        return QDBusObjectPath(path);
    }

    void activate(const QString& session, const QString& id) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                         QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234) << QVariantMap();
        bus.send(signal);
    }

    // The user set another trigger in the desktop's own settings.
    void changeTrigger(const QString& session, const QString& description) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                         QStringLiteral("ShortcutsChanged"));
        const QList<PortalShortcut> shortcuts{{boundId, {{QStringLiteral("trigger_description"), description}}}};
        signal << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(shortcuts);
        bus.send(signal);
    }
};

namespace {

// Whether the portal reports GlobalShortcuts, as the asynchronous check answers.
bool offered() {
    QObject context;
    std::optional<bool> answer;
    PortalGlobalShortcut::checkOffered(QDBusConnection::sessionBus(), &context, [&](bool value) { answer = value; });
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 10000)) {
        return false;
    }
    return *answer;
}

// The portal thread's state, read once the calls so far have been handled there.
template <typename Read> auto onPortal(PortalDouble* portal, Read read) {
    decltype(read()) value{};
    QMetaObject::invokeMethod(
        portal, [&] { value = read(); }, Qt::BlockingQueuedConnection);
    return value;
}

} // namespace

class PortalGlobalShortcutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("needs a private session bus: run under dbus-run-session");
        }
        QVERIFY(!offered());
        QVERIFY(host.start(QStringLiteral("portal")));
        portal = host.portal;
    }

    void triggerNamesTheKeysAsThePortalDoes() {
        QCOMPARE(PortalGlobalShortcut::triggerText(49, 0x60000), QStringLiteral("CTRL+SHIFT+space"));
        QCOMPARE(PortalGlobalShortcut::triggerText(2, 0x180000), QStringLiteral("ALT+LOGO+d"));
        QCOMPARE(PortalGlobalShortcut::triggerText(96, 0), QStringLiteral("F5"));
    }

    void bindsAndTurnsActivationsIntoPresses() {
        QVERIFY(offered());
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
        QVERIFY(QTest::qWaitFor([&] { return onPortal(portal, [&] { return portal->sessions.size(); }) == 0; }));
        portal->answer = 0;
    }

    void aChangedShortcutIsBoundInAFreshSession() {
        PortalGlobalShortcut shortcut(QDBusConnection::sessionBus());
        QSignalSpy finished(&shortcut, &PortalGlobalShortcut::bindingFinished);
        QSignalSpy presses(&shortcut, &PortalGlobalShortcut::activated);
        shortcut.start(QStringLiteral("CTRL+SHIFT+space"));
        QVERIFY(finished.wait(5000));
        const QString firstSession = portal->sessionPath;

        // Changed twice while the first change is still being bound: the newest one is bound last.
        shortcut.rebind(QStringLiteral("ALT+space"));
        shortcut.rebind(QStringLiteral("CTRL+ALT+d"));
        QVERIFY(QTest::qWaitFor([&] { return finished.size() == 3; }, 10000));
        QVERIFY(finished.at(1).first().toBool() && finished.at(2).first().toBool());
        QVERIFY(shortcut.isBound());
        QCOMPARE(portal->boundTrigger, QStringLiteral("CTRL+ALT+d"));
        QCOMPARE(shortcut.triggerDescription(), QStringLiteral("Ctrl+Alt+d"));
        // Every replaced session was closed: the portal holds exactly the one in use.
        QVERIFY(QTest::qWaitFor([&] { return onPortal(portal, [&] { return portal->sessions.size(); }) == 1; }));
        QVERIFY(portal->sessionPath != firstSession);

        // Presses come from the new session only.
        portal->activate(firstSession, PortalGlobalShortcut::shortcutId);
        portal->activate(portal->sessionPath, PortalGlobalShortcut::shortcutId);
        QVERIFY(presses.wait(5000));
        QTest::qWait(200);
        QCOMPARE(presses.size(), 1);
    }

    void aDesktopKeepingItsBindingIsReported() {
        portal->keepsFirstTrigger = true;
        portal->keptTrigger.clear();
        PortalGlobalShortcut shortcut(QDBusConnection::sessionBus());
        QSignalSpy finished(&shortcut, &PortalGlobalShortcut::bindingFinished);
        shortcut.start(QStringLiteral("CTRL+SHIFT+space"));
        QVERIFY(finished.wait(5000));
        QVERIFY(
            PortalGlobalShortcut::describesTrigger(shortcut.triggerDescription(), QStringLiteral("CTRL+SHIFT+space")));
        shortcut.rebind(QStringLiteral("ALT+space"));
        QVERIFY(finished.wait(5000));
        QCOMPARE(portal->boundTrigger, QStringLiteral("ALT+space"));
        QCOMPARE(shortcut.triggerDescription(), QStringLiteral("Ctrl+Shift+space"));
        QVERIFY(!PortalGlobalShortcut::describesTrigger(shortcut.triggerDescription(), QStringLiteral("ALT+space")));

        // The user gives it the new keys in the desktop's settings: the description follows.
        QSignalSpy described(&shortcut, &PortalGlobalShortcut::triggerDescriptionChanged);
        portal->changeTrigger(portal->sessionPath, QStringLiteral("Alt+Space"));
        QVERIFY(described.wait(5000));
        QCOMPARE(shortcut.triggerDescription(), QStringLiteral("Alt+Space"));
        portal->keepsFirstTrigger = false;
    }

    void descriptionsMatchTheSameKeysInTheDesktopsWords_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("same");
        QTest::newRow("case and order") << "Shift+Ctrl+Space"
                                        << "CTRL+SHIFT+space" << true;
        QTest::newRow("Meta is the logo key") << "Meta+D"
                                              << "LOGO+d" << true;
        QTest::newRow("Control spelled out") << "Control+Alt+F5"
                                             << "CTRL+ALT+F5" << true;
        QTest::newRow("nothing said") << ""
                                      << "ALT+space" << true;
        QTest::newRow("a modifier more") << "Ctrl+Shift+Space"
                                         << "CTRL+space" << false;
        QTest::newRow("another key") << "Alt+Space"
                                     << "ALT+d" << false;
    }
    void descriptionsMatchTheSameKeysInTheDesktopsWords() {
        QFETCH(QString, description);
        QFETCH(QString, trigger);
        QFETCH(bool, same);
        QCOMPARE(PortalGlobalShortcut::describesTrigger(description, trigger), same);
    }

private:
    PortalDoubleHost<PortalDouble> host;
    PortalDouble* portal = nullptr;
};

QTEST_GUILESS_MAIN(PortalGlobalShortcutTest)
#include "PortalGlobalShortcutTest.moc"
