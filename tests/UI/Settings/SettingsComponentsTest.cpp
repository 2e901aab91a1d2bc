#include "Platform/xdg/DesktopEntries.h"
#include "UI/Settings/InstalledApp.h"
#include "UI/Settings/SettingRow.h"
#include "UI/Settings/SettingSection.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

class SettingsComponentsTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;

    void writeEntry(const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Answers the next application picker from inside its modal loop.
    static void answerPicker(std::function<void(QFileDialog&)> answer) {
        auto* poll = new QTimer;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [poll, answer = std::move(answer)] {
            QFileDialog* dialog = nullptr;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->objectName() == "InstalledAppPicker" && window->isVisible()) {
                    dialog = qobject_cast<QFileDialog*>(window);
                }
            }
            if (!dialog) {
                return;
            }
            poll->stop();
            poll->deleteLater();
            answer(*dialog);
            // A dialog the answer left open would hold the test for ever.
            QTimer::singleShot(5000, dialog, [dialog] { dialog->reject(); });
        });
        poll->start();
    }
    // What a user does: the file's path typed into the name field, then Return.
    static void choose(QFileDialog& dialog, const QString& path) {
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(name);
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        qputenv("XDG_DATA_HOME", dir.filePath("home").toUtf8());
        qputenv("XDG_DATA_DIRS", (dir.filePath("system") + ":relative/ignored").toUtf8());
        writeEntry(dir.filePath("system/applications/org.example.Editor.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Editor\nIcon=" + dir.filePath("editor.png").toUtf8() +
                       "\nExec=editor\n[Desktop Action new]\nIcon=other\n");
        writeEntry(dir.filePath("system/applications/kde/konsole.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Konsole\n");
        writeEntry(dir.filePath("home/applications/link.desktop"), "[Desktop Entry]\nType=Link\nURL=x\n");
        writeEntry(dir.filePath("home/applications/broken.desktop"), "Type=Application\n");
        writeEntry(dir.filePath("home/applications/org.example.Removed.desktop"), "[Desktop Entry]\nHidden=true\n");
        writeEntry(dir.filePath("system/applications/org.example.Removed.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Removed\n");
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        QVERIFY(icon.save(dir.filePath("editor.png")));
        Theme::applyApplicationStyle(*qApp);
    }

    void stackedRowWrapsItsDescription() {
        auto* toggle = new QCheckBox;
        QString description;
        for (int word = 0; word < 40; ++word) {
            description += QStringLiteral("wrapping ");
        }
        SettingRow row("Title", description, std::nullopt, toggle);
        row.resize(400, 200);
        row.show();
        QVERIFY(row.descriptionLabel());
        QVERIFY(row.descriptionLabel()->wordWrap());
        const int narrow = row.layout()->heightForWidth(400);
        const int wide = row.layout()->heightForWidth(1200);
        QVERIFY2(narrow > wide, qPrintable(QString("%1 vs %2").arg(narrow).arg(wide)));
        QCOMPARE(row.control(), toggle);
        // The control sits at the trailing edge, inside the 14-pixel padding.
        row.resize(400, narrow);
        QApplication::processEvents();
        QCOMPARE(toggle->geometry().right(), 400 - 14 - 1);
    }

    void labelColumnRowHidesTheDescription() {
        auto* control = new QWidget;
        control->setFixedSize(50, 20);
        SettingRow row("Title", QString("not shown"), 120, control);
        row.resize(600, 60);
        row.show();
        QApplication::processEvents();
        QVERIFY(!row.descriptionLabel());
        QCOMPARE(row.titleLabel()->width(), 120);
        QCOMPARE(control->x(), 14 + 120 + 12);
    }

    void cardColours_data() {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QColor>("outline");
        QTest::newRow("light") << QColor(Qt::white) << Theme::card() << Theme::hair();
        QTest::newRow("dark") << QColor(30, 30, 30) << Theme::inkSoft() << QColor(255, 255, 255, 26);
    }
    void cardColours() {
        QFETCH(QColor, window);
        QFETCH(QColor, fill);
        QFETCH(QColor, outline);
        SettingRow row("Title", std::nullopt, std::nullopt, new QWidget);
        QPalette palette = row.palette();
        palette.setColor(QPalette::Window, window);
        row.setPalette(palette);
        row.resize(300, 60);
        QImage image(row.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        row.render(&image);
        QCOMPARE(QColor(image.pixel(150, 30)), fill);
        const QColor edge = image.pixelColor(150, 0);
        if (outline.alpha() == 255) {
            QCOMPARE(edge.rgb(), outline.rgb());
        } else {
            // A faint white line over the card's edge: lighter than the fill.
            QVERIFY(edge.lightness() > fill.lightness());
        }
    }

    void sectionHasItsTitleRowsAndFootnote() {
        auto* first = new QLabel("one");
        SettingSection section("Heading", QString("Footnote"), {first});
        auto* second = new QLabel("two");
        section.addContent(second);
        section.resize(400, 200);
        section.show();
        QApplication::processEvents();
        QCOMPARE(section.titleLabel()->text(), "Heading");
        QVERIFY(section.titleLabel()->y() < first->y());
        QVERIFY(first->y() < second->y());
        QVERIFY(second->y() < section.footnoteLabel()->y());
        SettingSection plain("Heading", std::nullopt, {});
        QVERIFY(!plain.footnoteLabel());
    }

    void entryIds_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("id");
        QTest::newRow("top level") << "system/applications/org.example.Editor.desktop"
                                   << "org.example.Editor";
        QTest::newRow("subfolder") << "system/applications/kde/konsole.desktop"
                                   << "kde-konsole";
        QTest::newRow("not an application") << "home/applications/link.desktop"
                                            << "";
        QTest::newRow("no entry group") << "home/applications/broken.desktop"
                                        << "";
        QTest::newRow("not a desktop file") << "editor.png"
                                            << "";
        QTest::newRow("missing") << "system/applications/none.desktop"
                                 << "";
    }
    void entryIds() {
        QFETCH(QString, path);
        QFETCH(QString, id);
        QCOMPARE(InstalledApp::entryId(dir.filePath(path)).value_or(QString()), id);
    }

    void entryPathsFindSubfolderIds() {
        QCOMPARE(InstalledApp::entryPath("kde-konsole").value_or(""),
                 dir.filePath("system/applications/kde/konsole.desktop"));
        QCOMPARE(InstalledApp::entryPath("org.example.Editor").value_or(""),
                 dir.filePath("system/applications/org.example.Editor.desktop"));
        for (const char* bad :
             {"", "../system/applications/kde/konsole", "kde/konsole", "nothing", "org.example.Removed"}) {
            QVERIFY2(!InstalledApp::entryPath(bad), bad);
        }
        QCOMPARE(DesktopEntries::applicationFolders(),
                 (QStringList{dir.filePath("home/applications"), dir.filePath("system/applications")}));
    }

    void iconsFallBackToTheGenericOne() {
        const QImage own = InstalledApp::icon("org.example.Editor").pixmap(32).toImage();
        QCOMPARE(QColor(own.pixel(16, 16)), QColor(Qt::red));
        const QIcon generic = QIcon::fromTheme(InstalledApp::genericIconName);
        for (const char* id : {"kde-konsole", "not.installed", ""}) {
            QCOMPARE(InstalledApp::icon(id).name(), generic.name());
        }
    }

    void pickerReturnsTheChosenEntrysId() {
        QString label;
        QStringList filters;
        QString folder;
        answerPicker([&](QFileDialog& dialog) {
            label = dialog.labelText(QFileDialog::Accept);
            filters = dialog.nameFilters();
            folder = dialog.directory().absolutePath();
            choose(dialog, dir.filePath("system/applications/kde/konsole.desktop"));
        });
        QCOMPARE(InstalledApp::pick().value_or("(nothing)"), "kde-konsole");
        QCOMPARE(label, "Choose");
        QCOMPARE(filters, QStringList{"*.desktop"});
        QVERIFY2(DesktopEntries::applicationFolders().contains(folder), qPrintable(folder));

        // A desktop entry that starts no application, and a cancelled picker, give nothing.
        answerPicker([&](QFileDialog& dialog) { choose(dialog, dir.filePath("home/applications/link.desktop")); });
        QVERIFY(!InstalledApp::pick());
        answerPicker([](QFileDialog& dialog) { dialog.reject(); });
        QVERIFY(!InstalledApp::pick());
    }
};

QTEST_MAIN(SettingsComponentsTest)
#include "SettingsComponentsTest.moc"
