#include "UI/MenuBarView.h"
#include "../../support/DarkPalette.h"
#include "../../support/PixelContrast.h"
#include "../../support/TestHome.h"
#include "App/AppState.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SettingsStore.h"
#include "Services/HotkeyManager.h"
#include "Services/L10n.h"
#include "Services/PermissionsService.h"
#include "Services/UpdaterService.h"
#include "UI/MenuPermissionRow.h"
#include "UI/Settings/ToggleSwitch.h"
#include "UI/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class MenuBarViewTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir home;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<AppState> state;
    std::unique_ptr<UpdaterService> noFeed;
    std::unique_ptr<MenuBarView> view;

    template <typename T> T* child(const char* name) const { return view->findChild<T*>(QLatin1String(name)); }
    QLabel* label(const char* name) const { return child<QLabel>(name); }
    bool shown(const char* name) const {
        QWidget* widget = child<QWidget>(name);
        return widget && widget->isVisibleTo(view.get());
    }
    QString storedText(const char* key) const { return SettingsStore(store->filePath()).value(key).toString(); }

    // Picks an entry the way a person does: opens the list and clicks the entry.
    static bool choose(QComboBox* box, const QString& text) {
        const int row = box->findText(text);
        if (row < 0) {
            return false;
        }
        box->showPopup();
        QAbstractItemView* list = box->view();
        if (!QTest::qWaitFor([&] { return list->isVisible(); }, 5000)) {
            return false;
        }
        QTest::qWait(50);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, 0)).center());
        return QTest::qWaitFor([&] { return !list->isVisible(); }, 5000);
    }
    static QStringList entries(QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i) {
            texts << box->itemText(i);
        }
        return texts;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(TestHome::use(home));
        Theme::applyApplicationStyle(*qApp);
        store = std::make_unique<SettingsStore>(home.filePath("popover-settings.json"));
        state = std::make_unique<AppState>(*store);
        noFeed = std::make_unique<UpdaterService>(QUrl());
        view = std::make_unique<MenuBarView>(*state, noFeed.get());
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }
    void cleanupTestCase() {
        view.reset();
        state.reset();
    }

    void statusLineAndColour_data() {
        QTest::addColumn<TranscriptionState>("transcription");
        QTest::addColumn<bool>("modelLoaded");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("idle without model") << TranscriptionState::idle() << false << "Ready" << Theme::stone();
        QTest::newRow("idle with model") << TranscriptionState::idle() << true << "Ready" << Theme::moss();
        QTest::newRow("recording") << TranscriptionState::recording() << true << "Recording..." << Theme::amberSoft();
        QTest::newRow("transcribing") << TranscriptionState::transcribing() << true << "Transcribing..."
                                      << Theme::amber();
        QTest::newRow("formatting") << TranscriptionState::formatting() << true << "Formatting..." << Theme::amber();
        QTest::newRow("error, its message as it is")
            << TranscriptionState::error("Mic 100% busy") << true << "Error: Mic 100% busy" << Theme::clay();
    }
    void statusLineAndColour() {
        QFETCH(TranscriptionState, transcription);
        QFETCH(bool, modelLoaded);
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        state->setIsModelLoaded(modelLoaded);
        state->setTranscriptionState(transcription);
        QCOMPARE(label("statusText")->text(), text);
        // The dot as it is drawn on screen.
        QLabel* dot = label("statusDot");
        QCOMPARE(dot->size(), QSize(8, 8));
        QTRY_COMPARE(dot->grab().toImage().pixelColor(dot->grab().rect().center()), colour);
        state->setTranscriptionState(TranscriptionState::idle());
    }

    void modelRow_data() {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<int>("bar");
        const QString medium = "openai_whisper-large-v3-v20240930_turbo";
        QTest::newRow("loaded") << true << false << 1.0 << medium << "Model loaded: Quillmic Medium"
                                << "checkmark.circle.fill" << false << -1;
        QTest::newRow("loaded wins over a stale failure")
            << true << true << 1.0 << "distil-whisper_distil-large-v3_turbo"
            << "Model loaded: Quillmic Small"
            << "checkmark.circle.fill" << false << -1;
        QTest::newRow("an id the catalogue lacks shows itself") << true << false << 1.0 << "my-own-model"
                                                                << "Model loaded: my-own-model"
                                                                << "checkmark.circle.fill" << false << -1;
        QTest::newRow("failed") << false << true << 0.0 << medium << ::tr("menubar.status.modelLoadFailed")
                                << "exclamationmark.triangle.fill" << true << -1;
        QTest::newRow("not loaded at progress 0") << false << false << 0.0 << medium << "Model not loaded"
                                                  << "arrow.down.circle" << false << -1;
        QTest::newRow("loading at 30 %") << false << false << 0.3 << medium << "Loading model..."
                                         << "arrow.down.circle" << false << 300;
    }
    void modelRow() {
        QFETCH(bool, loaded);
        QFETCH(bool, failed);
        QFETCH(double, progress);
        QFETCH(QString, model);
        QFETCH(QString, text);
        QFETCH(QString, symbol);
        QFETCH(bool, retry);
        QFETCH(int, bar);
        state->setSelectedModel(model);
        state->setModelLoadProgress(progress);
        state->setModelLoadFailed(failed);
        state->setIsModelLoaded(loaded);
        QCOMPARE(label("modelText")->text(), text);
        QCOMPARE(label("modelIcon")->property("symbol").toString(), symbol);
        QCOMPARE(shown("retryButton"), retry);
        QCOMPARE(shown("modelProgress"), bar >= 0);
        if (bar >= 0) {
            auto* progressBar = child<QProgressBar>("modelProgress");
            QCOMPARE(progressBar->value() * 1000 / progressBar->maximum(), bar);
        }
        state->setModelLoadProgress(0);
        state->setModelLoadFailed(false);
        state->setIsModelLoaded(false);
        state->setSelectedModel("openai_whisper-large-v3-v20240930_turbo");
    }

    void retryStartsANewLoad() {
        // A final failure, as the speech service reports it.
        state->handleLoadProgress(-1);
        QVERIFY(shown("retryButton"));
        QVERIFY(shown("problemRow"));
        QCOMPARE(label("problemText")->text(), ::tr("menubar.status.modelLoadFailed"));

        QSignalSpy progress(state.get(), &AppState::modelLoadProgressChanged);
        QTest::mouseClick(child<QPushButton>("retryButton"), Qt::LeftButton);
        QVERIFY(!state->modelLoadFailed());
        QVERIFY(!shown("retryButton"));
        QVERIFY(!shown("problemRow"));
        // The new load begins (0, then 0.1), and with no hub to reach it fails again.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QList<QVariant>& values : progress) {
                    if (values.at(0).toDouble() > 0) {
                        return true;
                    }
                }
                return false;
            }(),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(state->modelLoadFailed(), 60000);
        QVERIFY(shown("retryButton"));
        state->setModelLoadFailed(false);
        state->setErrorMessage(std::nullopt);
    }

    void problemRowShowsTheMessageAsText() {
        state->setErrorMessage(QStringLiteral("No sound from <b>mic</b> — 100%"));
        QVERIFY(shown("problemRow"));
        QCOMPARE(label("problemText")->text(), QStringLiteral("No sound from <b>mic</b> — 100%"));
        QCOMPARE(label("problemText")->textFormat(), Qt::PlainText);
        state->setErrorMessage(std::nullopt);
        QVERIFY(!shown("problemRow"));
    }

    void missingPermissions_data() {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("accessibility");
        QTest::newRow("both missing") << false << false;
        QTest::newRow("only accessibility missing") << true << false;
        QTest::newRow("only microphone missing") << false << true;
        QTest::newRow("both granted") << true << true;
    }
    void missingPermissions() {
        QFETCH(bool, microphone);
        QFETCH(bool, accessibility);
        PermissionsService* permissions = state->permissionsService();
        permissions->setMicrophoneGranted(microphone);
        permissions->setAccessibilityGranted(accessibility);
        const bool section = !(microphone && accessibility);
        QCOMPARE(shown("permissionsSection"), section);
        QCOMPARE(shown("permissionsDivider"), section);
        if (!section) {
            return;
        }
        QCOMPARE(label("permissionsTitle")->text(), "Permissions Required");
        // Both rows whenever the section shows: a check mark for the granted one, Grant for the missing one.
        for (const auto& [name, granted] :
             {std::pair{"microphoneRow", microphone}, {"accessibilityRow", accessibility}}) {
            auto* row = child<MenuPermissionRow>(name);
            QVERIFY(row && row->isVisibleTo(view.get()));
            QCOMPARE(row->findChild<QLabel*>("grantedMark")->isVisibleTo(row), granted);
            QCOMPARE(row->findChild<QPushButton*>("grantButton")->isVisibleTo(row), !granted);
        }
        QCOMPARE(child<MenuPermissionRow>("microphoneRow")->title, "Microphone");
        QCOMPARE(child<MenuPermissionRow>("accessibilityRow")->title, "Accessibility");
    }

    void microphoneGrantOpensTheSoundSettings() {
        PermissionsService* permissions = state->permissionsService();
        permissions->setMicrophoneGranted(false);
        QList<PermissionsService::Grant> explained;
        permissions->setExplanationPresenter(
            [&](PermissionsService::Grant grant, const QString&) { explained.append(grant); });
        // This desktop has no sound settings program, so the explanation stands in for the pane.
        QTest::mouseClick(child<MenuPermissionRow>("microphoneRow")->findChild<QPushButton*>("grantButton"),
                          Qt::LeftButton);
        QCOMPARE(explained, QList<PermissionsService::Grant>{PermissionsService::Grant::Microphone});
        permissions->setMicrophoneGranted(true);
        permissions->setAccessibilityGranted(true);
    }

    void formattingSwitch() {
        auto* toggle = child<ToggleSwitch>("formattingToggle");
        QVERIFY(!toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(state->formattingEnabled());
        QCOMPARE(SettingsStore(store->filePath()).value("formattingEnabled"), QVariant(true));
        // A change made elsewhere (the settings window) shows here.
        state->setFormattingEnabled(false);
        QVERIFY(!toggle->isChecked());
    }

    void dictationModePicker() {
        auto* picker = child<QComboBox>("modePicker");
        QCOMPARE(entries(picker), (QStringList{"Never", "Always", "Hands-free"}));
        QCOMPARE(picker->currentText(), "Never");
        QVERIFY(choose(picker, "Hands-free"));
        QCOMPARE(state->streamingMode(), AppState::StreamingMode::handsFree);
        QCOMPARE(storedText("streamingMode"), "handsFree");
        state->setStreamingMode(AppState::StreamingMode::always);
        QCOMPARE(picker->currentText(), "Always");
        state->setStreamingMode(AppState::StreamingMode::never);
    }

    void languagePicker() {
        auto* picker = child<QComboBox>("languagePicker");
        QCOMPARE(entries(picker), (QStringList{"Auto-detect", "English", "Russian", "Chinese", "Spanish", "French",
                                               "German", "Japanese", "Korean", "Serbian"}));
        state->setLanguage(QString());
        QCOMPARE(picker->currentText(), "Auto-detect");
        QVERIFY(choose(picker, "Russian"));
        QCOMPARE(state->language(), "ru");
        QCOMPARE(storedText("language"), "ru");
        state->setLanguage("de");
        QCOMPARE(picker->currentText(), "German");
        state->setLanguage("en");
    }

    void shortcutIsReadWhenThePopoverOpens() {
        QCOMPARE(label("shortcutText")->text(), HotkeyManager::shared().shortcutString());
        QCOMPARE(label("shortcutText")->text(), QString::fromUtf8("⌃⇧Space"));
        QCOMPARE(label("shortcutHint")->text(), "Tap to start/stop");
        HotkeyManager::shared().setHotkey(49, 0x80000);
        view->hide();
        view->show();
        QCOMPARE(label("shortcutText")->text(), QString::fromUtf8("⌥Space"));
        HotkeyManager::shared().setHotkey(49, 0x60000);
    }

    // The header's ink icon tile keeps a visible edge on the dark scheme's ink popover.
    void headerIconShowsInTheDark() {
        const QPalette light = QApplication::palette();
        const auto restore = qScopeGuard([&] {
            QApplication::setPalette(light);
            Theme::applyApplicationStyle(*qApp);
        });
        QApplication::setPalette(darkDesktopPalette(light));
        Theme::applyApplicationStyle(*qApp);
        QLabel* icon = label("appIcon");
        QVERIFY(icon);
        const QColor surface = Theme::surface(Theme::ColorScheme::dark);
        QTRY_VERIFY([&] {
            const QImage image = view->grab().toImage();
            const qreal ratio = image.devicePixelRatio();
            // Beside the tile the popover's surface; the tile's left side, below its rounded corner and left of the
            // bars, stands out from it.
            const QPoint beside = icon->mapTo(view.get(), QPoint(-3, 11)) * ratio;
            const QRect side(icon->mapTo(view.get(), QPoint(0, 8)) * ratio, QSize(2, 6) * ratio);
            return image.pixelColor(beside) == surface && PixelContrast::inkContrast(image, side, surface) >= 1.5;
        }());
    }

    void actionsWithoutAFeed() {
        QVERIFY(!child<QPushButton>("checkForUpdatesButton"));
        QStringList order;
        for (QPushButton* button : child<QWidget>("actionsSection")->findChildren<QPushButton*>()) {
            order << button->text();
        }
        QCOMPARE(order, (QStringList{QString::fromUtf8("Settings…"), "Restart", "Quit"}));

        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        QTest::mouseClick(child<QPushButton>("settingsButton"), Qt::LeftButton);
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.at(0).at(0).toString(), "ShowSettings");
    }

    void checkForUpdatesWithAFeed() {
        // A feed nobody serves: the check ends in its error dialog.
        UpdaterService updater(QUrl("http://127.0.0.1:9/appcast.xml"), "1.0.0", "1", std::chrono::seconds(5));
        MenuBarView withFeed(*state, &updater);
        withFeed.show();
        QVERIFY(QTest::qWaitForWindowExposed(&withFeed));
        auto* check = withFeed.findChild<QPushButton*>("checkForUpdatesButton");
        QVERIFY(check);
        QCOMPARE(check->text(), "Check for Updates");
        QVERIFY(check->isEnabled());
        QSignalSpy finished(&updater, &UpdaterService::checkFinished);
        QTest::mouseClick(check, Qt::LeftButton);
        QVERIFY(!check->isEnabled());
        QVERIFY(finished.wait(10000));
        QVERIFY(check->isEnabled());
        QVERIFY(updater.dialog());
        QCOMPARE(updater.dialog()->findChild<QLabel*>("updateTitle")->text(), ::tr("updates.error.title"));
        updater.dialog()->close();
    }
};

QTEST_MAIN(MenuBarViewTest)
#include "MenuBarViewTest.moc"
