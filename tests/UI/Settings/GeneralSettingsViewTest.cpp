#include "SettingsTestHome.h"

#include "UI/Settings/GeneralSettingsView.h"
#include "UI/Settings/ToggleSwitch.h"

#include <QComboBox>
#include <QLabel>
#include <QStandardItemModel>
#include <QTest>

using Mode = AppState::StreamingMode;

class GeneralSettingsViewTest : public QObject {
    Q_OBJECT
private:
    SettingsTestHome world;
    std::unique_ptr<GeneralSettingsView> view;

    template <typename T> T* control(const char* name) {
        T* widget = view->findChild<T*>(QString::fromLatin1(name));
        if (!widget) {
            qWarning("no %s", name);
        }
        return widget;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(world.setUp()); }
    void cleanupTestCase() { world.tearDown(); }

    void init() {
        view = std::make_unique<GeneralSettingsView>(*world.state);
        view->resize(640, 700);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }
    void cleanup() { view.reset(); }

    void switchesWriteTheirSettingAndFollowOutsideChanges_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("floating widget") << "floatingWidgetSwitch"
                                         << "showFloatingWidget";
        QTest::newRow("launch at login") << "launchAtLoginSwitch"
                                         << "launchAtLogin";
        QTest::newRow("simulate keypresses") << "simulateKeypressesSwitch"
                                             << "useSimulateKeypresses";
    }
    void switchesWriteTheirSettingAndFollowOutsideChanges() {
        QFETCH(QString, name);
        QFETCH(QString, key);
        auto* toggle = view->findChild<ToggleSwitch*>(name);
        QVERIFY(toggle);
        const QByteArray property = key.toLatin1();
        const bool before = world.state->property(property).toBool();
        QCOMPARE(toggle->isChecked(), before);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(world.state->property(property).toBool(), !before);
        QCOMPARE(world.stored(key), QVariant(!before));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(world.stored(key), QVariant(before));
        // Keyboard: space on the focused switch.
        toggle->setFocus();
        QTest::keyClick(toggle, Qt::Key_Space);
        QCOMPARE(world.stored(key), QVariant(!before));

        world.state->setProperty(property, before);
        QCOMPARE(toggle->isChecked(), before);
    }

    void languagePicker() {
        auto* picker = control<QComboBox>("languagePicker");
        QVERIFY(picker);
        QCOMPARE(picker->width(), 180);
        QCOMPARE(picker->count(), 11);
        QCOMPARE(picker->itemText(0), "English");
        QCOMPARE(picker->itemText(1), "Auto-detect");
        // The separator cannot be chosen.
        auto* model = qobject_cast<QStandardItemModel*>(picker->model());
        QVERIFY(model);
        QVERIFY(!(model->item(2)->flags() & Qt::ItemIsEnabled));
        QCOMPARE(picker->itemText(3), "Chinese");
        QCOMPARE(picker->itemText(10), "Serbian");

        world.state->setLanguage("en");
        QCOMPARE(picker->currentIndex(), 0);
        picker->setFocus();
        QTest::keyClick(picker, Qt::Key_Down);
        QCOMPARE(world.state->language(), "");
        QCOMPARE(world.stored("language"), QVariant(""));
        QTest::keyClick(picker, Qt::Key_Down);
        QCOMPARE(world.state->language(), "zh");
        QCOMPARE(picker->currentIndex(), 3);

        world.state->setLanguage("");
        QCOMPARE(picker->currentText(), "Auto-detect");
        world.state->setLanguage("sr");
        QCOMPARE(picker->currentText(), "Serbian");
        // A stored language the menu lacks selects nothing.
        world.state->setLanguage("it");
        QCOMPARE(picker->currentIndex(), -1);
    }

    void dictationModePicker() {
        auto* picker = control<QComboBox>("dictationModePicker");
        QVERIFY(picker);
        QCOMPARE(picker->width(), 170);
        QCOMPARE(picker->count(), 3);
        world.state->setStreamingMode(Mode::never);
        picker->setFocus();
        QTest::keyClick(picker, Qt::Key_End);
        QCOMPARE(world.state->streamingMode(), Mode::handsFree);
        QCOMPARE(world.stored("streamingMode"), QVariant("handsFree"));
        QCOMPARE(picker->currentText(), "Hands-free");
        world.state->setStreamingMode(Mode::always);
        QCOMPARE(picker->currentText(), "Always");
    }

    void hintWrapsWhenNarrow() {
        auto* hint = control<QLabel>("recognitionLanguageHint");
        QVERIFY(hint);
        QVERIFY(hint->wordWrap());
        view->resize(420, 700);
        QTRY_VERIFY(hint->height() > 2 * hint->fontMetrics().height());
        QVERIFY(hint->width() <= view->viewport()->width());
    }

    void textsAndFootnote() {
        QStringList texts;
        for (QLabel* label : view->findChildren<QLabel*>()) {
            texts << label->text();
        }
        for (const char* expected :
             {"Recognition language", "Recording Options", "Show floating widget", "Launch at login", "Text Injection",
              "Simulate keypresses", "Dictation", "Insertion mode",
              "\"Always\"/\"Hands-free\" modes insert text as you speak. Works best with a fast (turbo) model."}) {
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
        }
    }
};

QTEST_MAIN(GeneralSettingsViewTest)
#include "GeneralSettingsViewTest.moc"
