// Launches the application as the program does, waits for the speech model, then runs every registered look:
//   quillmic-screenshots OUT_DIR [AREA...]
// scripts/screenshots sets up the temporary HOME, the loopback hub and the test desktop around it.

#include "ScreenshotSession.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "UI/Controls/AppIcon.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmic"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLMIC_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quillmic"));
    QApplication::setWindowIcon(AppIcon::quillmicAppIcon());

    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: quillmic-screenshots OUT_DIR [AREA...]\n");
        return 2;
    }
    const QString folder = arguments.at(1);
    const QStringList areas = arguments.mid(2);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "screenshots: cannot create %s\n", qPrintable(folder));
        return 1;
    }

    // A user who finished onboarding and uses the smallest model, which the loopback hub serves.
    AppState& state = AppState::shared();
    state.setOnboardingCompleted(true);
    state.setSelectedModel(QStringLiteral("distil-whisper_distil-large-v3_turbo"));
    state.setLanguage(QStringLiteral("en"));

    AppDelegate delegate;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    delegate.applicationDidFinishLaunching();

    QDeadlineTimer deadline(120000);
    while (!state.isModelLoaded() && !state.modelLoadFailed() && !deadline.hasExpired()) {
        QTest::qWait(50);
    }
    if (!state.isModelLoaded()) {
        std::fprintf(stderr, "screenshots: the speech model did not load; looks show the app without it\n");
    }
    QTest::qWait(300);

    auto looks = screenshotLooks();
    std::stable_sort(looks.begin(), looks.end(),
                     [](const ScreenshotLook& a, const ScreenshotLook& b) { return a.order < b.order; });
    ScreenshotSession session(delegate, folder);
    for (const ScreenshotLook& look : looks) {
        if (!areas.isEmpty() && !areas.contains(QString::fromLatin1(look.area))) {
            continue;
        }
        look.run(session);
    }
    std::fprintf(stderr, "screenshots: %lld written, %lld failed\n", static_cast<long long>(session.written().size()),
                 static_cast<long long>(session.failures().size()));
    delegate.applicationWillTerminate();
    return session.failures().isEmpty() ? 0 : 1;
}
