#include "UI/Theme.h"
#include "../../support/PixelContrast.h"
#include "UI/Controls/AppIcon.h"
#include "UI/Controls/WaveMark.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// As a build without the icon resource: the registration is outside any namespace, as Q_CLEANUP_RESOURCE needs.
static void dropIconResource() {
    Q_CLEANUP_RESOURCE(icons);
}

class ThemeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void paletteIsExact() {
        QCOMPARE(Theme::ink(), QColor("#1C1813"));
        QCOMPARE(Theme::amber(), QColor("#C87A12"));
        QCOMPARE(Theme::moss(), QColor("#3B6B4A"));
        QCOMPARE(Theme::ink().redF(), 28.0f / 255.0f);
    }

    void secondaryLabel() {
        QCOMPARE(Theme::secondaryLabel(Theme::ColorScheme::light), Theme::stone());
        const QColor dark = Theme::secondaryLabel(Theme::ColorScheme::dark);
        QCOMPARE(dark.rgb(), QColor(239, 234, 225).rgb());
        QCOMPARE(qRound(dark.alphaF() * 100), 62);
    }

    // Disabled text reads at 3:1 or more on everything it can stand on: the surface and the card of its scheme.
    void disabledForegroundKeepsThreeToOne_data() {
        QTest::addColumn<Theme::ColorScheme>("scheme");
        QTest::newRow("light") << Theme::ColorScheme::light;
        QTest::newRow("dark") << Theme::ColorScheme::dark;
    }
    void disabledForegroundKeepsThreeToOne() {
        QFETCH(Theme::ColorScheme, scheme);
        const QColor text = Theme::disabledForeground(scheme);
        for (const QColor& background : {Theme::surface(scheme), Theme::cardFill(scheme)}) {
            const auto mix = [&](int top, int bottom) {
                return qRound(top * text.alphaF() + bottom * (1 - text.alphaF()));
            };
            const QColor shown(mix(text.red(), background.red()), mix(text.green(), background.green()),
                               mix(text.blue(), background.blue()));
            const double contrast = PixelContrast::ratio(shown, background);
            QVERIFY2(contrast >= 3,
                     qPrintable(QStringLiteral("%1 on %2: %3:1").arg(shown.name(), background.name()).arg(contrast)));
        }
    }

    void aboutMarkGeometry() {
        const QList<QRectF> bars = WaveMark::barRects({0.42, 1.0, 0.7, 0.28}, 7, 46);
        QCOMPARE(bars.size(), 4);
        const qreal heights[] = {19.32, 46, 32.2, 12.88};
        for (int i = 0; i < 4; ++i) {
            QVERIFY(qFuzzyCompare(bars[i].height(), heights[i]));
            QCOMPARE(bars[i].width(), 7.0);
            QVERIFY(qFuzzyCompare(bars[i].center().y(), 23.0));
        }
        QVERIFY(qFuzzyCompare(bars[1].left() - bars[0].right(), 5.04));
        QVERIFY(qFuzzyCompare(WaveMark::stripWidth(4, 7), 4 * 7 + 3 * 5.04));
    }

    void levelsAreNotClamped() {
        const QList<QRectF> bars = WaveMark::barRects({1.5, -0.3, 0}, 7, 46);
        QVERIFY(qFuzzyCompare(bars[0].height(), 69.0));
        QVERIFY(bars[0].top() < 0);
        QVERIFY(qFuzzyCompare(bars[0].center().y(), 23.0));
        QCOMPARE(bars[1].size(), QSizeF(7, 7));
        QCOMPARE(bars[2].size(), QSizeF(7, 7));
    }

    void emptyMarkIsAnEmptyStrip() {
        WaveMark mark({}, 7, 46);
        QCOMPARE(mark.sizeHint(), QSize(0, 46));
        QVERIFY(WaveMark::barRects({}, 7, 46).isEmpty());
    }

    void applicationIcon() {
        const QIcon icon = AppIcon::quillmicAppIcon();
        QVERIFY(!icon.isNull());
        const QImage image = icon.pixmap(64, 64).toImage();
        // Ink tile with an amber bar through the middle.
        QCOMPARE(image.pixelColor(32, 4), Theme::ink());
        // The tallest bar, second from the left, is centred 4 px left of the middle at this size.
        const QColor bar = image.pixelColor(28, 32);
        QVERIFY2(bar.red() > 180 && bar.blue() < 100, qPrintable(bar.name()));
    }

    // After applicationIcon: it takes the resource away for the rest of the run.
    void applicationIconFallsBackWithoutTheResource() {
        QVERIFY(!AppIcon::quillmicAppIcon().isNull()); // registers the resource, so dropping it below sticks
        dropIconResource();
        QVERIFY(!QFile::exists(AppIcon::resourcePath));

        // A theme of our own holding the icons it is asked to hold.
        QTemporaryDir themes;
        QVERIFY(themes.isValid());
        const QString theme = themes.filePath(QStringLiteral("fixture"));
        QVERIFY(QDir().mkpath(theme + QStringLiteral("/64x64/apps")));
        QFile index(theme + QStringLiteral("/index.theme"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=fixture\nDirectories=64x64/apps\n\n[64x64/apps]\nSize=64\nType=Fixed\n");
        index.close();
        QIcon::setThemeSearchPaths({themes.path()});
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName(QStringLiteral("fixture"));
        const auto holdOnly = [&](const QStringList& names) {
            for (const QString& name : {AppIcon::themeName, AppIcon::fallbackThemeName}) {
                const QString file = theme + QStringLiteral("/64x64/apps/") + name + QStringLiteral(".png");
                QFile::remove(file);
                if (names.contains(name)) {
                    QVERIFY(AppIcon::render(64).save(file));
                }
            }
            // The theme's lookups are cached per theme name; naming it again starts afresh.
            QIcon::setThemeName(QStringLiteral("other"));
            QIcon::setThemeName(QStringLiteral("fixture"));
        };

        holdOnly({AppIcon::themeName, AppIcon::fallbackThemeName});
        QCOMPARE(AppIcon::quillmicAppIcon().name(), AppIcon::themeName);
        holdOnly({AppIcon::fallbackThemeName});
        QCOMPARE(AppIcon::quillmicAppIcon().name(), AppIcon::fallbackThemeName);
        holdOnly({});
        QVERIFY(AppIcon::quillmicAppIcon().isNull());
    }
};

QTEST_MAIN(ThemeTest)
#include "ThemeTest.moc"
