#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

class FrontmostApplication;
class KeyEventPoster;
class Pasteboard;

// Puts dictated text into the focused application: by paste (clipboard + the paste chord), by keypresses
// from a fixed US-layout key table, or by Unicode key events in chunks of 20 characters. The paste chord is Ctrl+V,
// or Ctrl+Shift+V when the frontmost window is a terminal's.
//
// Lives on the main thread; callers await its calls from there. Insertions run one at a time, in the order
// they were called: the event posting with its millisecond pauses blocks the service's own worker thread,
// and the next insertion starts after the last event of the previous one.
class TextInjectionService : public QObject {
    Q_OBJECT

public:
    struct KeyStroke {
        quint16 keyCode = 0;
        bool shift = false;

        bool operator==(const KeyStroke&) const = default;
    };

    // How injectText fails when its caller cancels during the pasteboard pause.
    class CancellationError : public std::exception {
    public:
        const char* what() const noexcept override;
    };

    // Posts with the X server's test extension and writes the desktop clipboard.
    explicit TextInjectionService(QObject* parent = nullptr);
    // Without a frontmost-application source every paste uses Ctrl+V.
    TextInjectionService(std::unique_ptr<KeyEventPoster> poster, std::unique_ptr<Pasteboard> pasteboard,
                         QObject* parent = nullptr);
    TextInjectionService(std::unique_ptr<KeyEventPoster> poster, std::unique_ptr<Pasteboard> pasteboard,
                         std::unique_ptr<FrontmostApplication> frontmost, QObject* parent = nullptr);
    ~TextInjectionService() override;

    // Types the text with keypresses (true) or pastes it (false). Fails only with CancellationError when
    // stopToken is triggered before the paste chord is posted; the text then stays on the clipboard.
    QCoro::Task<void> injectText(QString text, bool useSimulateKeypresses, std::stop_token stopToken = {});
    // Types any text as Unicode key events, 20 characters per event pair. Never fails.
    QCoro::Task<void> injectUnicode(QString text);

    // The text in pieces of at most size characters (grapheme clusters), in order.
    static QStringList chunked(const QString& text, qsizetype size);
    // Character (one grapheme cluster) to the US-layout key that types it.
    static QHash<QString, KeyStroke> usLayoutKeyTable();

    const QHash<QString, KeyStroke> charToKeyCode;

    // Awaited before every insertion, in its turn: gives the keyboard back to the user's application where a
    // window of ours holds it (the open popover), so that no text is typed into our own controls.
    std::function<QCoro::Task<void>()> beforeInsertion;

private:
    struct TurnAwaiter;
    class TurnGuard;

    QCoro::Task<void> releaseKeyboard();
    void simulateKeypresses(const QString& text);
    void simulatePaste(bool intoTerminal);
    void typeUnicode(const QString& text);
    void passTurn();

    std::unique_ptr<KeyEventPoster> poster;
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<FrontmostApplication> frontmost;
    bool turnTaken = false;
    std::deque<std::coroutine_handle<>> waitingTurns;
    // Declared last: destroyed first, so it finishes its work while the poster still exists.
    QThreadPool worker;
};
