#pragma once

// One run of the screenshot tool: the real delegate launched on the test desktop with a temporary HOME, and the
// place the looks write their pictures to. Each look is a function in its own file under looks/:
//
//   QUILLMIC_SCREENSHOT_LOOK(30, "popover") {
//       session.state().setTranscriptionState(TranscriptionState::recording());
//       session.delegate().togglePopover();
//       session.wait(300);
//       session.save("popover-recording", session.delegate().popover());
//   }
//
// Looks run in ascending order, one after the other, on the same running application; a look leaves the windows
// it opened closed again and the state as it found it where later looks could notice.

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class AppDelegate;
class AppState;
class QWidget;

class ScreenshotSession {
public:
    ScreenshotSession(AppDelegate& delegate, QString outputFolder);

    AppState& state() const;
    AppDelegate& delegate() const { return appDelegate; }
    // Runs the event loop for a while, so that animations, timers and repaints settle.
    void wait(int milliseconds) const;
    // The window of a widget as the widget paints it (alpha kept), shown and exposed first: OUT_DIR/<name>.png.
    bool save(const QString& name, QWidget* widget);
    // The popover opened from the tray icon as the user opens it, saved, and closed again.
    bool savePopover(const QString& name);
    // A region of the screen as the X server shows it (what a person sees, other windows included).
    bool saveScreen(const QString& name, const QRect& region);

    QStringList written() const { return writtenFiles; }
    QStringList failures() const { return failedNames; }

private:
    bool store(const QString& name, const class QPixmap& picture);

    AppDelegate& appDelegate;
    QString folder;
    QStringList writtenFiles;
    QStringList failedNames;
};

struct ScreenshotLook {
    int order;
    const char* area;
    void (*run)(ScreenshotSession& session);
};

// The looks that the files under looks/ registered.
std::vector<ScreenshotLook>& screenshotLooks();

struct ScreenshotLookRegistration {
    ScreenshotLookRegistration(int order, const char* area, void (*run)(ScreenshotSession&)) {
        screenshotLooks().push_back({order, area, run});
    }
};

#define QUILLMIC_SCREENSHOT_CONCAT_INNER(a, b) a##b
#define QUILLMIC_SCREENSHOT_CONCAT(a, b) QUILLMIC_SCREENSHOT_CONCAT_INNER(a, b)
#define QUILLMIC_SCREENSHOT_LOOK(order, area)                                                                          \
    static void QUILLMIC_SCREENSHOT_CONCAT(screenshotLook, __LINE__)(ScreenshotSession & session);                     \
    static const ScreenshotLookRegistration QUILLMIC_SCREENSHOT_CONCAT(screenshotLookRegistration, __LINE__)(          \
        order, area, &QUILLMIC_SCREENSHOT_CONCAT(screenshotLook, __LINE__));                                           \
    static void QUILLMIC_SCREENSHOT_CONCAT(screenshotLook, __LINE__)([[maybe_unused]] ScreenshotSession & session)
