// The text styles as the views get them: a label given a style and a colour level through the application style
// sheet draws with the same font and colour that the style's own font and colour give text painted by hand.

#include "UI/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <cstdlib>

Q_DECLARE_METATYPE(Theme::Font)
Q_DECLARE_METATYPE(Theme::Foreground)
Q_DECLARE_METATYPE(Theme::ColorScheme)

class TextStylesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void labelsFollowTheStyleSheet_data() {
        QTest::addColumn<Theme::ColorScheme>("scheme");
        QTest::addColumn<Theme::Font>("font");
        QTest::addColumn<Theme::Foreground>("level");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("weight");
        using F = Theme::Font;
        using L = Theme::Foreground;
        const auto light = Theme::ColorScheme::light;
        const auto dark = Theme::ColorScheme::dark;
        QTest::newRow("title 2, primary, light") << light << F::title2 << L::primary << 17 << 600;
        QTest::newRow("title 3, primary, dark") << dark << F::title3 << L::primary << 15 << 400;
        QTest::newRow("headline, secondary, light") << light << F::headline << L::secondary << 13 << 600;
        QTest::newRow("body medium, primary, light") << light << F::bodyMedium << L::primary << 13 << 500;
        QTest::newRow("subheadline, secondary, dark") << dark << F::subheadline << L::secondary << 12 << 400;
        QTest::newRow("callout, secondary, light") << light << F::callout << L::secondary << 12 << 400;
        QTest::newRow("caption, tertiary, dark") << dark << F::caption << L::tertiary << 11 << 400;
        QTest::newRow("caption bold, primary, dark") << dark << F::captionBold << L::primary << 11 << 700;
        QTest::newRow("caption 2, tertiary, light") << light << F::caption2 << L::tertiary << 10 << 400;
    }
    void labelsFollowTheStyleSheet() {
        QFETCH(Theme::ColorScheme, scheme);
        QFETCH(Theme::Font, font);
        QFETCH(Theme::Foreground, level);
        QFETCH(int, pixels);
        QFETCH(int, weight);
        qApp->setStyleSheet(Theme::styleSheet(scheme));
        QWidget window;
        QLabel* label = Theme::label(QStringLiteral("Quillmic"), font, level, &window);
        window.ensurePolished();
        label->ensurePolished();
        QCOMPARE(label->font().pixelSize(), pixels);
        QCOMPARE(label->font().weight(), weight);
        QCOMPARE(Theme::font(font).pixelSize(), pixels);
        QCOMPARE(Theme::font(font).weight(), weight);
        const QColor shown = label->palette().color(QPalette::WindowText);
        const QColor expected = Theme::foreground(scheme, level);
        QCOMPARE(shown.rgb(), expected.rgb());
        // The style sheet writes the opacity with two decimals and truncates it on reading.
        QVERIFY2(std::abs(shown.alpha() - expected.alpha()) <= 1, qPrintable(QString::number(shown.alpha())));
        qApp->setStyleSheet(QString());
    }
};

QTEST_MAIN(TextStylesTest)
#include "TextStylesTest.moc"
