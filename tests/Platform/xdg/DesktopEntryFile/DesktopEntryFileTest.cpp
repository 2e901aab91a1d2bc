// The Desktop Entry rules of one file: its group, keys, escapes, translations, lists, booleans and ids.

#include "Platform/xdg/DesktopEntryFile.h"

#include <QTest>

class DesktopEntryFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void values_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QByteArray("[Desktop Entry]\nName=Editor\n") << "Name"
                               << "Editor";
        QTest::newRow("blanks around =") << QByteArray("[Desktop Entry]\nName =  Editor \n") << "Name"
                                         << "Editor";
        QTest::newRow("CRLF lines") << QByteArray("[Desktop Entry]\r\nName=Editor\r\n") << "Name"
                                    << "Editor";
        QTest::newRow("first of a repeated key") << QByteArray("[Desktop Entry]\nName=First\nName=Second\n") << "Name"
                                                 << "First";
        QTest::newRow("comments") << QByteArray("# Name=No\n[Desktop Entry]\n#Name=No\nName=Yes\n") << "Name"
                                  << "Yes";
        QTest::newRow("before the group") << QByteArray("Icon=early\n[Desktop Entry]\nName=x\n") << "Icon"
                                          << "";
        QTest::newRow("another group's key")
            << QByteArray("[Desktop Entry]\nName=x\n[Desktop Action new]\nIcon=other\n") << "Icon"
            << "";
        QTest::newRow("after another group")
            << QByteArray("[Desktop Action new]\nIcon=other\n[Desktop Entry]\nIcon=own\n") << "Icon"
            << "own";
        QTest::newRow("case matters") << QByteArray("[Desktop Entry]\nNAME=Loud\n") << "Name"
                                      << "";
        QTest::newRow("escapes") << QByteArray("[Desktop Entry]\nComment=a\\sb\\tc\\nd\\re\\\\f\n") << "Comment"
                                 << "a b\tc\nd\re\\f";
        QTest::newRow("other backslashes kept") << QByteArray("[Desktop Entry]\nComment=C:\\x and \\\n") << "Comment"
                                                << "C:\\x and \\";
        QTest::newRow("UTF-8") << QByteArray("[Desktop Entry]\nName=\xc3\x89"
                                             "diteur\n")
                               << "Name"
                               << QString::fromUtf8("\xc3\x89"
                                                    "diteur");
        QTest::newRow("line without =") << QByteArray("[Desktop Entry]\nName\nIcon=i\n") << "Name"
                                        << "";
    }
    void values() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const auto entry = DesktopEntryFile::parse(contents);
        QVERIFY(entry);
        QCOMPARE(entry->value(key), value);
    }

    void noEntryGroupIsNoEntry() {
        for (const QByteArray& contents :
             {QByteArray(), QByteArray("Type=Application\nName=x\n"), QByteArray("[Desktop Action new]\nName=x\n"),
              QByteArray("[Desktop Entry] extra\nName=x\n")}) {
            QVERIFY2(!DesktopEntryFile::parse(contents), contents.constData());
        }
        QVERIFY(!DesktopEntryFile::read(QStringLiteral("/nonexistent/quillmic.desktop")));
    }

    void localizedValues_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("name");
        QTest::newRow("lang_COUNTRY@MODIFIER") << "sr_YU@Latn"
                                               << "sr_YU@Latn";
        QTest::newRow("encoding ignored") << "sr_YU.UTF-8@Latn"
                                          << "sr_YU@Latn";
        QTest::newRow("lang_COUNTRY") << "sr_YU"
                                      << "sr_YU";
        QTest::newRow("lang_COUNTRY.ENCODING") << "sr_YU.UTF-8"
                                               << "sr_YU";
        QTest::newRow("lang@MODIFIER") << "sr@Latn"
                                       << "sr@Latn";
        QTest::newRow("lang") << "sr"
                              << "sr";
        QTest::newRow("other country") << "sr_BA"
                                       << "sr";
        QTest::newRow("other language") << "de_DE"
                                        << "default";
        QTest::newRow("C") << "C"
                           << "default";
        QTest::newRow("no locale") << ""
                                   << "default";
    }
    void localizedValues() {
        QFETCH(QString, locale);
        QFETCH(QString, name);
        // Every variant present: the most specific one the locale names wins.
        const auto entry = DesktopEntryFile::parse("[Desktop Entry]\nName=default\nName[sr]=sr\nName[sr_YU]=sr_YU\n"
                                                   "Name[sr@Latn]=sr@Latn\nName[sr_YU@Latn]=sr_YU@Latn\n");
        QVERIFY(entry);
        QCOMPARE(entry->localizedValue(QStringLiteral("Name"), locale), name);
    }

    void localizedFallbacks() {
        const auto sparse = DesktopEntryFile::parse("[Desktop Entry]\nName=default\nName[sr]=sr\nName[de_DE]=\n");
        QVERIFY(sparse);
        QCOMPARE(sparse->localizedValue(QStringLiteral("Name"), QStringLiteral("sr_YU@Latn")), "sr");
        QCOMPARE(sparse->localizedValue(QStringLiteral("Name"), QStringLiteral("sr@Latn")), "sr");
        // An empty translation is no translation.
        QCOMPARE(sparse->localizedValue(QStringLiteral("Name"), QStringLiteral("de_DE")), "default");
        QCOMPARE(sparse->localizedValue(QStringLiteral("Comment"), QStringLiteral("sr")), QString());
    }

    void lists() {
        const auto entry = DesktopEntryFile::parse("[Desktop Entry]\nCategories=Qt;TerminalEmulator;\n"
                                                   "Keywords=a\\;b;c\\sd;;\\\\;\nMimeType=text/plain\n");
        QVERIFY(entry);
        QCOMPARE(entry->listValue(QStringLiteral("Categories")), (QStringList{"Qt", "TerminalEmulator"}));
        QCOMPARE(entry->listValue(QStringLiteral("Keywords")), (QStringList{"a;b", "c d", "\\"}));
        QCOMPARE(entry->listValue(QStringLiteral("MimeType")), QStringList{"text/plain"});
        QCOMPARE(entry->listValue(QStringLiteral("Actions")), QStringList());
    }

    void booleans_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("autostart");
        QTest::newRow("neither") << QByteArray("Name=x") << false << true;
        QTest::newRow("Hidden=true") << QByteArray("Hidden=true") << true << true;
        QTest::newRow("blanks") << QByteArray("Hidden = true") << true << true;
        QTest::newRow("Hidden=false") << QByteArray("Hidden=false") << false << true;
        QTest::newRow("not a boolean") << QByteArray("Hidden=1") << false << true;
        QTest::newRow("switched off") << QByteArray("X-GNOME-Autostart-enabled=false") << false << false;
        QTest::newRow("case matters") << QByteArray("X-GNOME-Autostart-enabled=False") << false << true;
    }
    void booleans() {
        QFETCH(QByteArray, line);
        QFETCH(bool, deleted);
        QFETCH(bool, autostart);
        const auto entry = DesktopEntryFile::parse("[Desktop Entry]\n" + line + "\n");
        QVERIFY(entry);
        QCOMPARE(entry->isDeleted(), deleted);
        QCOMPARE(entry->booleanValue(QStringLiteral("X-GNOME-Autostart-enabled"), true), autostart);
    }

    void applications() {
        QVERIFY(DesktopEntryFile::parse("[Desktop Entry]\nType=Application\n")->isApplication());
        QVERIFY(!DesktopEntryFile::parse("[Desktop Entry]\nType=Link\n")->isApplication());
        QVERIFY(!DesktopEntryFile::parse("[Desktop Entry]\nName=x\n")->isApplication());
    }

    void ids() {
        QCOMPARE(DesktopEntryFile::idOf(QStringLiteral("org.example.Editor.desktop")), "org.example.Editor");
        QCOMPARE(DesktopEntryFile::idOf(QStringLiteral("kde/konsole.desktop")), "kde-konsole");
        QCOMPARE(DesktopEntryFile::idOf(QStringLiteral("a/b/c.desktop")), "a-b-c");
        QCOMPARE(DesktopEntryFile::relativePathsOf(QStringLiteral("org.example.Editor")),
                 QStringList{"org.example.Editor.desktop"});
        QCOMPARE(DesktopEntryFile::relativePathsOf(QStringLiteral("a-b-c")),
                 (QStringList{"a-b-c.desktop", "a/b-c.desktop", "a-b/c.desktop"}));
        for (const QString& relative : DesktopEntryFile::relativePathsOf(QStringLiteral("kde-konsole"))) {
            QCOMPARE(DesktopEntryFile::idOf(relative), "kde-konsole");
        }
    }
};

QTEST_GUILESS_MAIN(DesktopEntryFileTest)
#include "DesktopEntryFileTest.moc"
