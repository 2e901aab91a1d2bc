#include "SettingsTestHome.h"

#include "Services/PermissionsService.h"
#include "UI/Settings/PermissionRow.h"
#include "UI/Settings/PermissionsSettingsView.h"

#include <QPushButton>
#include <QTest>

class PermissionsSettingsViewTest : public QObject {
    Q_OBJECT
private:
    SettingsTestHome world;
    std::unique_ptr<PermissionsSettingsView> view;
    QList<PermissionsService::Grant> explained;

    PermissionsService& service() const { return *world.state->permissionsService(); }
    static bool showsGranted(PermissionRow* row) {
        return row->grantedLabel()->isVisible() && !row->grantButton()->isVisible();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(world.setUp());
        // No sound settings program is installed on the test desktop: the grant shows our explanation.
        service().setExplanationPresenter(
            [this](PermissionsService::Grant grant, const QString&) { explained << grant; });
    }
    void cleanupTestCase() {
        view.reset();
        world.tearDown();
    }

    void init() {
        view = std::make_unique<PermissionsSettingsView>(*world.state);
        view->resize(640, 480);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    void rowsFollowTheGrants() {
        service().setMicrophoneGranted(true);
        service().setAccessibilityGranted(true);
        QVERIFY(showsGranted(view->microphoneRow()));
        QVERIFY(showsGranted(view->accessibilityRow()));
        service().setMicrophoneGranted(false);
        QVERIFY(!showsGranted(view->microphoneRow()));
        QVERIFY(view->microphoneRow()->grantButton()->isVisible());
        QVERIFY(showsGranted(view->accessibilityRow()));
        QCOMPARE(view->microphoneRow()->grantButton()->text(), "Grant");
    }

    void microphoneGrantOpensTheSoundSettings() {
        service().setMicrophoneGranted(false);
        explained.clear();
        QTest::mouseClick(view->microphoneRow()->grantButton(), Qt::LeftButton);
        QCOMPARE(explained, QList<PermissionsService::Grant>{PermissionsService::Grant::Microphone});
    }

    void refreshReadsBothGrantsAgain() {
        // The test desktop's session has a sound server with microphones, XTEST and XInput 2.
        service().setMicrophoneGranted(false);
        service().setAccessibilityGranted(false);
        QVERIFY(!showsGranted(view->microphoneRow()));
        QVERIFY(!showsGranted(view->accessibilityRow()));
        explained.clear();
        QTest::mouseClick(view->findChild<QPushButton*>("refreshPermissionsButton"), Qt::LeftButton);
        QTRY_VERIFY(service().microphoneGranted());
        QTRY_VERIFY(service().accessibilityGranted());
        QVERIFY(showsGranted(view->microphoneRow()));
        QVERIFY(showsGranted(view->accessibilityRow()));
        // Refresh never prompts.
        QVERIFY(explained.isEmpty());
    }
};

QTEST_MAIN(PermissionsSettingsViewTest)
#include "PermissionsSettingsViewTest.moc"
