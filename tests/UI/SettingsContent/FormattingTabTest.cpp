// The Formatting tab and its application map on the test desktop: profiles round-trip through the settings file
// and reach the profile lookup the formatter is given, and applications come from the desktop entries of a
// temporary XDG_DATA_DIRS.

#include "App/AppState.h"
#include "DamagedWeights.h"
#include "FixtureModel.h"
#include "HubServerProcess.h"
#include "Models/FormattingDefaults.h"
#include "Platform/SettingsStore.h"
#include "Services/FormattingService.h"
#include "Services/LocalLLMService.h"
#include "UI/Settings/AppProfileMapEditor.h"
#include "UI/Settings/FormattingSettingsView.h"
#include "UI/Settings/InstalledApp.h"
#include "UI/Settings/SettingRow.h"
#include "UI/Settings/ToggleSwitch.h"
#include "UI/SettingsView.h"
#include "common/hub/HubCache.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <QCoroTask>

namespace {

void writeEntry(const QString& path, const QString& name, const QString& icon) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=true\nIcon=%2\n").arg(name, icon).toUtf8());
}

QString storedProfilesJson(const QString& path) {
    const std::optional<QByteArray> data = SettingsStore(path).dataValue("formattingProfiles");
    return data ? QString::fromUtf8(*data) : QString();
}

// Clicks "Add app" and, once the picker is up, types `fileName` and Return, or presses Escape for none. False when
// the picker never showed or opened elsewhere than `folder`.
bool pickInDialog(AppProfileMapEditor* editor, const QString& folder, const QString& fileName) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != "InstalledAppPicker" || !dialog->isVisible()) {
            return;
        }
        poll.stop();
        seen = QDir(dialog->directory()).canonicalPath() == QDir(folder).canonicalPath();
        if (fileName.isEmpty()) {
            dialog->reject();
            return;
        }
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        name->setFocus();
        QTest::keyClicks(name, fileName);
        QTest::keyClick(name, Qt::Key_Return);
    });
    poll.start();
    // The picker runs modally inside the click; the poll answers it from within.
    QTest::mouseClick(editor->findChild<QPushButton*>("appMapAdd"), Qt::LeftButton);
    return seen;
}

} // namespace

class FormattingTabTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir home;
    QString settingsPath;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        qputenv("XDG_DATA_DIRS", home.filePath("share").toUtf8());
        QVERIFY(QDir().mkpath(home.filePath("share/applications")));
        settingsPath = home.filePath("config/Quillmic/settings.json");
    }

    void switchingFormattingShowsItsParts() {
        SettingsStore store(settingsPath);
        AppState state(store);
        FormattingSettingsView view(state);
        view.resize(700, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* toggle = view.findChild<ToggleSwitch*>("formattingEnabledSwitch");
        QVERIFY(!toggle->isChecked());
        QVERIFY(!view.findChild<QWidget*>("formattingModelRow")->isVisible());
        QVERIFY(!view.findChild<QWidget*>("formattingProfiles")->isVisible());
        QVERIFY(!view.mapEditor()->isVisible());
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(state.formattingEnabled());
        QCOMPARE(SettingsStore(settingsPath).boolObject("formattingEnabled"), true);
        QVERIFY(view.findChild<QWidget*>("formattingModelRow")->isVisible());
        QVERIFY(view.findChild<QWidget*>("formattingProfiles")->isVisible());
        QVERIFY(view.mapEditor()->isVisible());
        auto* picker = view.findChild<QComboBox*>("formattingModelPicker");
        QCOMPARE(picker->count(), 3);
        QCOMPARE(picker->currentData().toString(), QString("mlx-community/Qwen2.5-1.5B-Instruct-4bit"));
        QCOMPARE(picker->itemText(0), QString("Qwen 0.5B (~350 MB)"));

        // The built-ins: fixed titles whatever their stored names, no delete button.
        const QList<QLabel*> titles = view.findChildren<QLabel*>("profileTitle");
        QStringList shown;
        for (QLabel* title : titles) {
            shown << title->text();
        }
        QCOMPARE(shown, (QStringList{"Plain", "Email", "Chat", "Code"}));
        QVERIFY(view.findChildren<QToolButton*>("profileDelete").isEmpty());
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!view.findChild<QWidget*>("formattingProfiles")->isVisible());
    }

    // Each instruction shows the 2 to 5 lines its text takes at the window's width, with no scroll bar below
    // that, also after the window is resized and after switching tabs.
    void instructionFieldsFitTheirText() {
        SettingsStore store(home.filePath("fitting.json"));
        AppState state(store);
        state.setFormattingEnabled(true);
        SettingsView settings(state, SettingsView::formattingTab);
        settings.resize(760, 900);
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        const auto fields = [&] { return settings.findChildren<QPlainTextEdit*>("profileInstruction"); };
        const auto lines = [](QPlainTextEdit* field) { return int(field->document()->size().height()); };
        const auto fitted = [&] {
            for (QPlainTextEdit* field : fields()) {
                const bool fits = lines(field) <= 5 ? field->verticalScrollBar()->maximum() == 0
                                                    : field->verticalScrollBar()->isVisible();
                if (!field->isVisible() || !fits) {
                    return false;
                }
            }
            return true;
        };
        QCOMPARE(fields().size(), 4);
        const auto describe = [&] {
            QStringList out;
            for (QPlainTextEdit* field : fields()) {
                out << QStringLiteral("%1 lines, %2 high, scroll max %3%4")
                           .arg(lines(field))
                           .arg(field->height())
                           .arg(field->verticalScrollBar()->maximum())
                           .arg(field->isVisible() ? "" : ", hidden");
            }
            return out.join("; ");
        };
        QTRY_VERIFY2(fitted(), qPrintable(describe()));
        const int twoLines = fields().at(2)->height();
        const int emailHeight = fields().at(1)->height();
        settings.resize(1400, 900);
        QTRY_VERIFY(fitted());
        QTRY_VERIFY(fields().at(1)->height() <= emailHeight);
        settings.resize(760, 900);
        QTRY_VERIFY(fitted());
        QTRY_COMPARE(fields().at(1)->height(), emailHeight);

        // A field grown by typing keeps its lines after another tab.
        QPlainTextEdit* plain = fields().at(0);
        plain->setFocus();
        plain->moveCursor(QTextCursor::End);
        QTest::keyClicks(plain, QString(" and a sentence more").repeated(8));
        QTRY_VERIFY(lines(plain) > 3 && fitted());
        QTest::mouseClick(settings.sidebarRow(SettingsView::generalTab), Qt::LeftButton);
        QTest::mouseClick(settings.sidebarRow(SettingsView::formattingTab), Qt::LeftButton);
        QTRY_VERIFY(fitted());
        QVERIFY(lines(fields().at(0)) > 2);
        QVERIFY(fields().at(0)->height() > twoLines);
    }

    // An 80-character name and a long id take one line each, elided, and leave the row's controls in the window.
    void aLongApplicationNameKeepsTheRowInTheWindow() {
        const QString id = "org.example." + QString("VeryLongApplicationIdentifier").repeated(3);
        const QString longName = QString("A Remarkably Long Application Name ").repeated(3).left(80);
        writeEntry(home.filePath("share/applications/" + id + ".desktop"), longName, "no-such-icon");
        SettingsStore store(home.filePath("long-name.json"));
        AppState state(store);
        state.setFormattingEnabled(true);
        state.setAppProfileMap({{id, "code"}});
        SettingsView settings(state, SettingsView::formattingTab);
        settings.resize(760, 900);
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        QWidget* row = settings.findChild<QWidget*>("appMapRow-" + id);
        QVERIFY(row);
        QTRY_VERIFY(row->isVisible());
        const QRect window = settings.rect();
        for (const char* control : {"appMapProfile", "appMapRemove"}) {
            QWidget* widget = row->findChild<QWidget*>(control);
            QVERIFY(widget && widget->isVisible());
            const QRect inWindow(widget->mapTo(&settings, QPoint(0, 0)), widget->size());
            QVERIFY2(window.contains(inWindow), control);
        }
        for (const char* text : {"appMapName", "appMapId"}) {
            auto* label = row->findChild<QLabel*>(text);
            QVERIFY(label);
            QVERIFY(label->height() < 2 * label->fontMetrics().lineSpacing());
            QVERIFY(label->text().endsWith(QChar(0x2026)));
            QVERIFY(QRect(label->mapTo(&settings, QPoint(0, 0)), label->size()).right() < window.right());
        }
    }

    void aProfileRoundTripsThroughTheSettingsFile() {
        {
            SettingsStore store(settingsPath);
            AppState state(store);
            state.setFormattingEnabled(true);
            QMap<QString, QString> map = state.appProfileMap();
            map.insert("org.example.Notes", "email");
            state.setAppProfileMap(map);

            FormattingSettingsView view(state);
            view.resize(700, 1200);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            // Focus is checked below: on a busy machine the window manager activates the window late.
            view.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&view));
            QTest::mouseClick(view.findChild<QPushButton*>("profileAdd"), Qt::LeftButton);
            QCOMPARE(state.formattingProfiles().size(), 5);
            const FormattingProfile added = state.formattingProfiles().last();
            QCOMPARE(added.name, QString("New profile"));
            QVERIFY(added.enabled);
            QVERIFY(added.systemInstruction.isEmpty());
            QVERIFY(QUuid::fromString(added.id).isNull() == false);
            QCOMPARE(added.id, added.id.toUpper());
            QVERIFY(storedProfilesJson(settingsPath).contains(added.id));

            QWidget* card = view.findChild<QWidget*>("profileCard-" + added.id);
            QVERIFY(card);
            auto* name = card->findChild<QLineEdit*>("profileName");
            QCOMPARE(name->text(), QString("New profile"));
            name->selectAll();
            QTest::keyClicks(name, "Notes");
            auto* instruction = card->findChild<QPlainTextEdit*>("profileInstruction");
            instruction->setFocus();
            QTest::keyClicks(instruction, "Write it as a numbered list.");
            // Typing went on in the same field: the card was filled in place, not rebuilt.
            QCOMPARE(view.findChild<QWidget*>("profileCard-" + added.id), card);
            QVERIFY(instruction->hasFocus());

            // Map the application to the new profile through its row's picker... the row needs the app installed,
            // so map it directly here; the map editor's own rows are tested below.
            map = state.appProfileMap();
            map.insert("org.example.Notes", added.id);
            state.setAppProfileMap(map);
        }
        {
            SettingsStore store(settingsPath);
            AppState state(store);
            const QList<FormattingProfile> profiles = state.formattingProfiles();
            QCOMPARE(profiles.size(), 5);
            QCOMPARE(profiles.last().name, QString("Notes"));
            QCOMPARE(profiles.last().systemInstruction, QString("Write it as a numbered list."));
            // What the formatter is handed for that application.
            const std::optional<FormattingProfile> used = state.profile(QString("org.example.Notes"));
            QVERIFY(used);
            QCOMPARE(used->systemInstruction, QString("Write it as a numbered list."));
            QVERIFY(FormattingService::buildPrompt("first second", *used).contains("Write it as a numbered list."));

            FormattingSettingsView view(state);
            view.resize(700, 1200);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            QTest::mouseClick(
                view.findChild<QWidget*>("profileCard-" + profiles.last().id)->findChild<QToolButton*>("profileDelete"),
                Qt::LeftButton);
            QCOMPARE(state.formattingProfiles().size(), 4);
            QCOMPARE(state.appProfileMap().value("org.example.Notes"), QString("plain"));
        }
        SettingsStore store(settingsPath);
        AppState state(store);
        QCOMPARE(state.formattingProfiles(), FormattingDefaults::profiles());
        QCOMPARE(state.appProfileMap().value("org.example.Notes"), QString("plain"));
        QCOMPARE(state.profile(QString("org.example.Notes"))->id, QString("plain"));
    }

    void deletingAProfileLeavesItsAppsOnPlain() {
        QMap<QString, QString> map{{"a", "x"}, {"b", "x"}, {"c", "x"}, {"d", "email"}};
        const QList<FormattingProfile> profiles =
            FormattingSettingsView::addingProfile(FormattingDefaults::profiles(), "x");
        const auto deletion = FormattingSettingsView::deletingProfile(profiles, map, "x");
        QCOMPARE(deletion.profiles, FormattingDefaults::profiles());
        QCOMPARE(deletion.appMap,
                 (QMap<QString, QString>{{"a", "plain"}, {"b", "plain"}, {"c", "plain"}, {"d", "email"}}));
    }

    void resolvingTheMap() {
        const QMap<QString, QString> map{{"b.id", "chat"}, {"a.id", "code"}, {"gone", "email"}, {"noname", "plain"}};
        const auto locate = [](const QString& id) -> std::optional<QString> {
            return id == "gone" ? std::nullopt : std::optional<QString>("/entries/" + id);
        };
        const auto name = [](const QString& entry) -> std::optional<QString> {
            if (entry.endsWith("a.id")) {
                return QString("zed.app Editor");
            }
            if (entry.endsWith("b.id")) {
                return QString("alpha");
            }
            return std::nullopt;
        };
        const auto rows = AppProfileMapEditor::resolve(map, locate, name);
        QCOMPARE(rows, (QList<AppProfileMapEditor::ResolvedApp>{
                           {"b.id", "alpha"}, {"noname", "noname"}, {"a.id", "zed Editor"}}));
        QCOMPARE(AppProfileMapEditor::adding(map, QString("a.id")), map);
        QCOMPARE(AppProfileMapEditor::adding(map, std::nullopt), map);
        QCOMPARE(AppProfileMapEditor::adding(map, QString("new")).value("new"), QString("plain"));
    }

    void installedApplicationsAreMappedWithTheirIcons() {
        const QString apps = home.filePath("share/applications");
        QImage red(32, 32, QImage::Format_ARGB32);
        red.fill(QColor(220, 20, 20));
        QVERIFY(red.save(home.filePath("share/writer.png")));
        writeEntry(apps + "/org.example.Writer.desktop", "Writer.app", home.filePath("share/writer.png"));
        writeEntry(apps + "/org.example.Atlas.desktop", "Atlas", "no-such-icon-anywhere");

        SettingsStore store(settingsPath);
        AppState state(store);
        state.setFormattingEnabled(true);
        state.setAppProfileMap({{"org.example.Missing", "chat"}, {"org.example.Atlas", "code"}});
        FormattingSettingsView view(state);
        view.resize(700, 1200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        AppProfileMapEditor* editor = view.mapEditor();
        QCOMPARE(editor->rows().size(), 1);
        auto* hidden = editor->findChild<QLabel*>("appMapHidden");
        QVERIFY(hidden->isVisible());
        QVERIFY(hidden->text().startsWith("1 hidden"));

        // The real picker, cancelled and then answered like a user: it opens on the applications folder, and the
        // Writer entry is chosen by its file name.
        QCOMPARE(pickInDialog(editor, apps, QString()), true);
        QCOMPARE(state.appProfileMap().size(), 2);
        QCOMPARE(pickInDialog(editor, apps, "org.example.Writer.desktop"), true);
        QTRY_COMPARE(state.appProfileMap().value("org.example.Writer"), QString("plain"));
        QCOMPARE(SettingsStore(settingsPath).contains("appProfileMap"), true);
        QTRY_COMPARE(editor->rows().size(), 2);
        QCOMPARE(editor->rows().at(0).displayName, QString("Atlas"));
        QCOMPARE(editor->rows().at(1).displayName, QString("Writer"));

        QWidget* writerRow = editor->findChild<QWidget*>("appMapRow-org.example.Writer");
        QVERIFY(writerRow);
        const QImage shown = writerRow->findChild<QLabel*>("appMapIcon")->pixmap().toImage();
        QVERIFY(!shown.isNull());
        QCOMPARE(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(220, 20, 20));

        // The row's picker sets the profile; its remove button takes the entry out; the hidden count stays.
        auto* picker = writerRow->findChild<QComboBox*>("appMapProfile");
        QCOMPARE(picker->currentData().toString(), QString("plain"));
        const int chat = picker->findData("chat");
        picker->setCurrentIndex(chat);
        Q_EMIT picker->activated(chat);
        QCOMPARE(state.appProfileMap().value("org.example.Writer"), QString("chat"));
        for (const QString id : {"org.example.Writer", "org.example.Atlas"}) {
            QTest::mouseClick(editor->findChild<QWidget*>("appMapRow-" + id)->findChild<QToolButton*>("appMapRemove"),
                              Qt::LeftButton);
            QTRY_VERIFY(!editor->findChild<QWidget*>("appMapRow-" + id) ||
                        !editor->findChild<QWidget*>("appMapRow-" + id)->isVisible());
        }
        QCOMPARE(state.appProfileMap(), (QMap<QString, QString>{{"org.example.Missing", "chat"}}));
        QVERIFY(hidden->isVisible());
        QVERIFY(editor->rows().isEmpty());

        // Picking an application already mapped changes nothing.
        state.setAppProfileMap({{"org.example.Atlas", "code"}});
        editor->pick = [] { return std::optional<QString>("org.example.Atlas"); };
        QTest::mouseClick(editor->findChild<QPushButton*>("appMapAdd"), Qt::LeftButton);
        QCOMPARE(state.appProfileMap().value("org.example.Atlas"), QString("code"));
        QVERIFY(!hidden->isVisible());
    }

    // The formatting model's cached weights damaged in place: the model row says so while they download again from
    // the loopback hub, and gives the hint back once the model has loaded.
    void aDamagedModelIsSaidInTheModelRow() {
        const std::filesystem::path root = home.filePath("hub").toStdString();
        qm::llm::test::writeFixtureModel(root / "served/org/tiny-qwen", {});
        HubServerProcess hub(root / "served");
        qputenv("HF_ENDPOINT", QByteArray::fromStdString(hub.endpoint()));
        qputenv("HF_HUB_CACHE", QByteArray::fromStdString((root / "cache").string()));
        qputenv("NO_PROXY", "*");
        const qm::hub::HubCache cache(root / "cache");
        {
            LocalLLMService first;
            QCoro::waitFor(first.loadModel("org/tiny-qwen"));
            QVERIFY(first.isModelLoaded());
        }
        const auto snapshot = cache.localSnapshot("org/tiny-qwen", "main", {"model.safetensors"});
        QVERIFY(snapshot);
        QVERIFY(damageSafetensorsHeader(
            QString::fromStdString(std::filesystem::canonical(*snapshot / "model.safetensors").string())));
        // The weights' second download stalls a moment, so the row can be read while it runs.
        hub.setRules(
            R"([{"match": "tiny-qwen/resolve/main/model.safetensors", "action": "stall", "after": 100, "seconds": 2, "times": 1}])");

        SettingsStore store(home.filePath("damaged-model.json"));
        AppState state(store);
        FormattingSettingsView view(state);
        view.resize(700, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QLabel* hint = view.findChild<SettingRow*>("formattingModelRow")->descriptionLabel();
        QCOMPARE(hint->text(), QString("The model will download on first use."));
        state.setFormattingModelId("org/tiny-qwen");
        state.setFormattingEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(hint->text(), QString("The downloaded model was damaged; downloading it again…"),
                                  20000);
        QVERIFY(hint->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(state.localLLMService()->isModelLoaded(), 30000);
        QCOMPARE(hint->text(), QString("The model will download on first use."));
    }
};

QTEST_MAIN(FormattingTabTest)
#include "FormattingTabTest.moc"
