// The first-run window, one picture per step as the delegate opens it, and the grant steps and the try-out in the
// states a new user meets before everything is in place.

#include "ScreenshotSession.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Platform/fake/FakeAccessibilityTrust.h"
#include "Platform/fake/FakeDesktopLauncher.h"
#include "Platform/fake/FakeMicrophoneAccess.h"
#include "Services/PermissionsService.h"
#include "UI/OnboardingView.h"
#include "UI/Theme.h"

#include <QVBoxLayout>
#include <QWidget>

namespace {

const char* const stepNames[] = {"welcome", "microphone", "accessibility", "model", "tryit", "done"};

QString pictureName(int step, const char* suffix = "") {
    return QStringLiteral("onboarding-%1-%2%3").arg(step).arg(QLatin1String(stepNames[step]), QLatin1String(suffix));
}

} // namespace

QUILLMIC_SCREENSHOT_LOOK(40, "onboarding") {
    AppState& state = session.state();
    const QString transcriptionBefore = state.lastTranscription();
    state.setLastTranscription(QString());
    session.delegate().showOnboarding();
    QWidget* window = session.delegate().onboardingWindow();
    auto* view = window->findChild<OnboardingView*>();
    for (int step = 0; step < OnboardingView::stepCount; ++step) {
        session.wait(400); // past the page's fade
        session.save(pictureName(step), window);
        if (view->step() == OnboardingView::Step::model) {
            // The same page while the model is still on its way.
            const double progressBefore = state.modelLoadProgress();
            state.setIsModelLoaded(false);
            state.setModelLoadProgress(0.4);
            session.wait(200);
            session.save(pictureName(step, "-loading"), window);
            state.setModelLoadProgress(progressBefore);
            state.setIsModelLoaded(true);
        }
        if (view->step() == OnboardingView::Step::tryIt) {
            state.setLastTranscription(QStringLiteral("Hello from Quillmic."));
            session.wait(200);
            session.save(pictureName(step, "-success"), window);
        }
        if (view->step() != OnboardingView::Step::done) {
            view->next();
        }
    }
    // Closed without Done, as the window's close button does.
    window->close();
    state.setLastTranscription(transcriptionBefore);
    session.wait(100);
}

QUILLMIC_SCREENSHOT_LOOK(41, "onboarding") {
    // Neither grant given yet.
    PermissionsService perms(std::make_unique<FakeAccessibilityTrust>(false),
                             std::make_unique<FakeMicrophoneAccess>(MicrophoneAccess::Status::Denied),
                             std::make_unique<FakeDesktopLauncher>());
    QWidget window;
    window.setPalette(Theme::tinted(window.palette()));
    window.setWindowTitle(QStringLiteral("Quillmic"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new OnboardingView(session.state(), &perms, [] {});
    layout->addWidget(view);
    window.show();
    view->next();
    session.wait(400);
    session.save(pictureName(1, "-missing"), &window);
    // Past the disabled Next, as the poll would let the user once the grant is there.
    view->next();
    session.wait(400);
    session.save(pictureName(2, "-missing"), &window);
    window.close();
}
