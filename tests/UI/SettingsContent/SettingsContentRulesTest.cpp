// The rules behind the Vocabulary and About tabs and the acknowledgements, without a display.

#include "UI/AcknowledgementsView.h"
#include "UI/Settings/AboutView.h"
#include "UI/Settings/VocabularySettingsView.h"

#include <QApplication>
#include <QTest>

class SettingsContentRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void trimming_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("blanks around") << "  Kubernetes  "
                                       << "Kubernetes";
        QTest::newRow("only blanks") << "   "
                                     << "";
        QTest::newRow("tabs and no-break spaces") << QString("\t\u00A0Quillmic\u2003\t") << "Quillmic";
        QTest::newRow("inner blanks stay") << " New  York "
                                           << "New  York";
        QTest::newRow("line breaks at the ends stay") << QString("\nword\n ") << QString("\nword\n");
        QTest::newRow("empty") << ""
                               << "";
    }
    void trimming() {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(VocabularySettingsView::trimmedWord(text), trimmed);
        QCOMPARE(VocabularySettingsView::canAdd(text), !trimmed.isEmpty());
    }

    void adding_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("clears");
        QTest::newRow("appended at the end, trimmed")
            << QStringList{"Qt"} << " QCoro " << QStringList{"Qt", "QCoro"} << true;
        QTest::newRow("three blanks add nothing and keep the field")
            << QStringList{"Qt"} << "   " << QStringList{"Qt"} << false;
        QTest::newRow("already listed: nothing added, field cleared")
            << QStringList{"Qt", "Linux"} << "Linux " << QStringList{"Qt", "Linux"} << true;
        QTest::newRow("other letter case is another word")
            << QStringList{"linux"} << "Linux" << QStringList{"linux", "Linux"} << true;
        QTest::newRow("first word") << QStringList{} << "Quillmic" << QStringList{"Quillmic"} << true;
    }
    void adding() {
        QFETCH(QStringList, before);
        QFETCH(QString, entry);
        QFETCH(QStringList, after);
        QFETCH(bool, clears);
        const VocabularySettingsView::Addition addition = VocabularySettingsView::adding(before, entry);
        QCOMPARE(addition.vocabulary, after);
        QCOMPARE(addition.clearsField, clears);
    }

    void removing() {
        const QStringList words{"a", "b", "c"};
        QCOMPARE(VocabularySettingsView::removing(words, 1), (QStringList{"a", "c"}));
        QCOMPARE(VocabularySettingsView::removing(words, 2), (QStringList{"a", "b"}));
        // A position the list no longer has (it changed under the click) leaves it intact.
        QCOMPARE(VocabularySettingsView::removing(words, 3), words);
        QCOMPARE(VocabularySettingsView::removing(words, -1), words);
        QCOMPARE(VocabularySettingsView::removing({}, 0), QStringList{});
    }

    void version_data() {
        QTest::addColumn<QString>("shortVersion");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("text");
        QTest::newRow("build equal to version") << "2.0"
                                                << "2.0"
                                                << "Version 2.0";
        QTest::newRow("build number") << "2.0"
                                      << "57"
                                      << "Version 2.0 (57)";
        QTest::newRow("no build") << "1.2"
                                  << ""
                                  << "Version 1.2";
        QTest::newRow("empty version with build") << ""
                                                  << "57"
                                                  << "Version dev";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "Version dev";
    }
    void version() {
        QFETCH(QString, shortVersion);
        QFETCH(QString, build);
        QFETCH(QString, text);
        QCOMPARE(AboutView::versionText(shortVersion, build), text);
    }

    void supportAddress_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain address") << "help@example.org"
                                       << "mailto:help@example.org";
        QTest::newRow("blanks around are dropped") << " help@example.org "
                                                   << "mailto:help@example.org";
        QTest::newRow("none configured") << ""
                                         << "";
        QTest::newRow("no at sign") << "example.org"
                                    << "";
        QTest::newRow("a second recipient") << "a@example.org,b@example.org"
                                            << "";
        QTest::newRow("headers smuggled in") << "a@example.org?bcc=c@example.org"
                                             << "";
        QTest::newRow("inner blank") << "a b@example.org"
                                     << "";
        QTest::newRow("two at signs") << "a@b@example.org"
                                      << "";
    }
    void supportAddress() {
        QFETCH(QString, address);
        QFETCH(QString, url);
        const std::optional<QUrl> mail = AboutView::supportUrl(address);
        QCOMPARE(mail ? mail->toString() : QString(), url);
    }

    void acknowledgementRows() {
        QStringList names;
        for (const auto* list : {&Acknowledgements::libraries(), &Acknowledgements::models()}) {
            for (const ThirdPartyComponent& row : *list) {
                QVERIFY2(AcknowledgementsView::hasLink(row.url), qPrintable(row.name));
                QVERIFY2(!row.license.isEmpty(), qPrintable(row.name));
                QVERIFY(!row.id.isNull());
                names << row.name;
            }
        }
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
        QVERIFY(!AcknowledgementsView::hasLink("not a url"));
        QVERIFY(!AcknowledgementsView::hasLink(""));
    }
};

QTEST_MAIN(SettingsContentRulesTest)
#include "SettingsContentRulesTest.moc"
