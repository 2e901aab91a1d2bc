#include "Services/PermissionsService.h"
#include "Platform/fake/FakeAccessibilityTrust.h"
#include "Platform/fake/FakeDesktopLauncher.h"
#include "Platform/fake/FakeMicrophoneAccess.h"
#include "Platform/x11/X11AccessibilityTrust.h"
#include "UI/PermissionHelpWindow.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

using Status = MicrophoneAccess::Status;
using Grant = PermissionsService::Grant;
Q_DECLARE_METATYPE(MicrophoneAccess::Status)

class PermissionsServiceTest : public QObject {
    Q_OBJECT

    struct Rig {
        FakeAccessibilityTrust* trust;
        FakeMicrophoneAccess* microphone;
        FakeDesktopLauncher* launcher;
        std::unique_ptr<PermissionsService> service;
        QStringList assignments; // "a=true", "m=false", ... in the order they were made
        QList<std::pair<Grant, QString>> explanations;

        explicit Rig(bool trusted = true, Status status = Status::Authorized) {
            auto t = std::make_unique<FakeAccessibilityTrust>(trusted);
            auto m = std::make_unique<FakeMicrophoneAccess>(status);
            auto l = std::make_unique<FakeDesktopLauncher>();
            trust = t.get();
            microphone = m.get();
            launcher = l.get();
            service = std::make_unique<PermissionsService>(std::move(t), std::move(m), std::move(l));
            QObject::connect(service.get(), &PermissionsService::accessibilityGrantedChanged,
                             [this](bool v) { assignments << QString(v ? "a=true" : "a=false"); });
            QObject::connect(service.get(), &PermissionsService::microphoneGrantedChanged,
                             [this](bool v) { assignments << QString(v ? "m=true" : "m=false"); });
            service->setExplanationPresenter([this](Grant grant, const QString& missing) {
                explanations.append({grant, missing});
            });
        }
        int timers() const { return service->findChildren<QTimer*>().size(); }
        void tick() { QMetaObject::invokeMethod(const_cast<QTimer*>(service->pollingTimer()), "timeout"); }
    };

private slots:
    void startMonitoringReadsAccessibilityFirstThenPolls() {
        Rig rig(true, Status::Denied);
        rig.service->startMonitoring();
        QCOMPARE(rig.assignments, (QStringList{"a=true", "m=false"}));
        QVERIFY(rig.service->pollingTimer()->isActive());
        QCOMPARE(rig.service->pollingTimer()->interval(), 1500);

        // Every tick assigns both, changed or not; a revoked grant turns false at the next tick.
        rig.assignments.clear();
        rig.tick();
        rig.trust->trusted = false;
        rig.microphone->status = Status::Authorized;
        rig.tick();
        QCOMPARE(rig.assignments, (QStringList{"a=true", "m=false", "a=false", "m=true"}));
    }

    void twoStartsLeaveOneTimerTicking() {
        Rig rig;
        rig.service->startMonitoring();
        rig.service->startMonitoring();
        QCOMPARE(rig.timers(), 1);
        rig.assignments.clear();
        // Real ticks over 3.2 s: one timer gives two ticks (four assignments), two timers would give four.
        QTest::qWait(3200);
        QCOMPARE(rig.assignments, (QStringList{"a=true", "m=true", "a=true", "m=true"}));
    }

    void checkMicrophonePermission_data() {
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("promptAnswer");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<int>("prompts");
        QTest::newRow("authorised") << Status::Authorized << false << true << 0;
        QTest::newRow("denied, no prompt") << Status::Denied << true << false << 0;
        QTest::newRow("restricted, no prompt") << Status::Restricted << true << false << 0;
        QTest::newRow("undetermined, allowed") << Status::NotDetermined << true << true << 1;
        QTest::newRow("undetermined, refused") << Status::NotDetermined << false << false << 1;
    }
    void checkMicrophonePermission() {
        QFETCH(Status, status);
        QFETCH(bool, promptAnswer);
        Rig rig(true, status);
        rig.microphone->promptAnswer = promptAnswer;
        rig.service->setMicrophoneGranted(!promptAnswer);
        QCoro::waitFor(rig.service->checkMicrophonePermission());
        QTEST(rig.service->microphoneGranted(), "granted");
        QTEST(rig.microphone->requests, "prompts");
        // The answer is remembered: a later check never prompts again.
        QCoro::waitFor(rig.service->checkMicrophonePermission());
        QTEST(rig.microphone->requests, "prompts");
        QTEST(rig.service->microphoneGranted(), "granted");
    }

    void soundSettingsCommand_data() {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("nothing installed") << QStringList{} << QString() << QStringList{};
        QTest::newRow("pavucontrol first") << QStringList{"systemsettings", "gnome-control-center", "pavucontrol"}
                                           << "/usr/bin/pavucontrol" << QStringList{"--tab=4"};
        QTest::newRow("GNOME") << QStringList{"gnome-control-center", "systemsettings"}
                               << "/usr/bin/gnome-control-center" << QStringList{"sound"};
        QTest::newRow("Plasma") << QStringList{"systemsettings"} << "/usr/bin/systemsettings"
                                << QStringList{"kcm_pulseaudio"};
    }
    void soundSettingsCommand() {
        QFETCH(QStringList, installed);
        const auto command = PermissionsService::soundSettingsCommand(
            [&](const QString& name) { return installed.contains(name) ? "/usr/bin/" + name : QString(); });
        QTEST(command ? command->program : QString(), "program");
        QTEST(command ? command->arguments : QStringList{}, "arguments");
    }

    void openersStartTheDesktopPaneElseExplain() {
        Rig rig(false, Status::Denied);
        rig.service->openMicrophoneSettings();
        QCOMPARE(rig.explanations.size(), 1);
        QCOMPARE(rig.explanations[0].first, Grant::Microphone);
        QCOMPARE(rig.explanations[0].second, rig.microphone->reason);

        rig.launcher->installed = {"gnome-control-center"};
        rig.service->openMicrophoneSettings();
        QCOMPARE(rig.launcher->started.size(), 1);
        QCOMPARE(rig.launcher->started[0].program, QString("/usr/bin/gnome-control-center"));
        QCOMPARE(rig.launcher->started[0].arguments, QStringList{"sound"});
        QCOMPARE(rig.explanations.size(), 1);

        rig.launcher->startSucceeds = false;
        rig.service->openMicrophoneSettings();
        QCOMPARE(rig.explanations.size(), 2);

        rig.service->openAccessibilitySettings();
        QCOMPARE(rig.explanations.size(), 3);
        QCOMPARE(rig.explanations[2].first, Grant::Accessibility);
        QCOMPARE(rig.explanations[2].second, rig.trust->reason);
        QCOMPARE(rig.assignments, QStringList{}); // opening panes changes no flag
    }

    void explanationWindowIsOneReusedWindow() {
        PermissionHelpWindow* first = PermissionHelpWindow::present(Grant::Microphone, "no sound server");
        QVERIFY(first->isVisible());
        QCOMPARE(first->headingText(), QString("Quillmic cannot reach a microphone"));
        QCOMPARE(first->missingText(), QString("no sound server"));
        PermissionHelpWindow* second = PermissionHelpWindow::present(Grant::Accessibility, "Wayland");
        QCOMPARE(second, first);
        QCOMPARE(second->grant(), Grant::Accessibility);
        QCOMPARE(second->headingText(), QString("Quillmic needs keyboard access"));
        second->close(); // deletes it; the next request builds a new one
        QTRY_VERIFY(!PermissionHelpWindow::current());
    }

    void sessionTrustRules_data() {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<bool>("waylandDisplay");
        QTest::addColumn<bool>("displayOpened");
        QTest::addColumn<bool>("xtest");
        QTest::addColumn<bool>("xinput2");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("X11 session") << "x11" << false << true << true << true << true;
        QTest::newRow("no session type (startx, ssh -X)") << "" << false << true << true << true << true;
        QTest::newRow("Wayland without X11") << "wayland" << true << false << false << false << false;
        QTest::newRow("Wayland with Xwayland") << "wayland" << true << true << true << true << false;
        QTest::newRow("Wayland display, no session type") << "" << true << true << true << true << false;
        QTest::newRow("no display") << "x11" << false << false << false << false << false;
        QTest::newRow("no XTEST") << "x11" << false << true << false << true << false;
        QTest::newRow("no XInput 2.2") << "x11" << false << true << true << false << false;
    }
    void sessionTrustRules() {
        QFETCH(QString, sessionType);
        QFETCH(bool, waylandDisplay);
        QFETCH(bool, displayOpened);
        QFETCH(bool, xtest);
        QFETCH(bool, xinput2);
        const QString missing =
            X11AccessibilityTrust::missingFor({sessionType, waylandDisplay, displayOpened, xtest, xinput2});
        QTEST(missing.isEmpty(), "trusted");
    }
};

QTEST_MAIN(PermissionsServiceTest)
#include "PermissionsServiceTest.moc"
