#include "Services/TextInjectionService.h"

#include "Models/GraphemeClusters.h"
#include "Platform/FrontmostApplication.h"
#include "Platform/KeyEventPoster.h"
#include "Platform/Pasteboard.h"
#include "Platform/SystemLog.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

using namespace std::chrono_literals;

// The futures below are named before they are awaited: GCC 12 destroys the captures of a lambda that lives in
// a temporary of the co_await expression twice.

namespace {

const SystemLog injectionLogger(QStringLiteral("com.hushwriter.app"), QStringLiteral("TextInjection"));

constexpr quint16 kVirtualKeyV = 9;
constexpr quint16 kVirtualKeyA = 0;
constexpr quint64 kShiftFlag = 0x20000;
// The paste chord of X11 applications is Ctrl+V (command maps to Super, which pastes nowhere).
constexpr quint64 kPasteChordFlags = 0x40000;
// Terminals paste with Ctrl+Shift+V: Ctrl+V there inserts the next character literally, and the paste is lost.
constexpr quint64 kTerminalPasteChordFlags = 0x40000 | kShiftFlag;
constexpr qsizetype kUnicodeChunkSize = 20;
constexpr qsizetype kLoggedPrefixLength = 50;

QString countArgument(qsizetype count) {
    return QString::number(count);
}

} // namespace

const char* TextInjectionService::CancellationError::what() const noexcept {
    return "The operation was cancelled.";
}

// Insertions take turns on the main thread in call order; the turn is held across the pasteboard pause so a
// second insertion can neither overwrite the clipboard before the first paste chord nor type ahead of it.
struct TextInjectionService::TurnAwaiter {
    TextInjectionService* service;

    bool await_ready() const noexcept {
        if (service->turnTaken) {
            return false;
        }
        service->turnTaken = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> waiting) const { service->waitingTurns.push_back(waiting); }
    void await_resume() const noexcept {}
};

class TextInjectionService::TurnGuard {
public:
    explicit TurnGuard(TextInjectionService* service) : service(service) {}
    ~TurnGuard() { service->passTurn(); }
    TurnGuard(const TurnGuard&) = delete;
    TurnGuard& operator=(const TurnGuard&) = delete;

private:
    TextInjectionService* service;
};

TextInjectionService::TextInjectionService(QObject* parent)
    : TextInjectionService(KeyEventPoster::createDefault(), Pasteboard::createDefault(),
                           FrontmostApplication::createDefault(), parent) {}

TextInjectionService::TextInjectionService(std::unique_ptr<KeyEventPoster> poster,
                                           std::unique_ptr<Pasteboard> pasteboard, QObject* parent)
    : TextInjectionService(std::move(poster), std::move(pasteboard), nullptr, parent) {}

TextInjectionService::TextInjectionService(std::unique_ptr<KeyEventPoster> poster,
                                           std::unique_ptr<Pasteboard> pasteboard,
                                           std::unique_ptr<FrontmostApplication> frontmost, QObject* parent)
    : QObject(parent), charToKeyCode(usLayoutKeyTable()), poster(std::move(poster)), pasteboard(std::move(pasteboard)),
      frontmost(std::move(frontmost)) {
    worker.setMaxThreadCount(1);
    // One long-lived thread: the X connection of the poster belongs to it.
    worker.setExpiryTimeout(-1);
}

TextInjectionService::~TextInjectionService() {
    worker.waitForDone();
}

void TextInjectionService::passTurn() {
    if (waitingTurns.empty()) {
        turnTaken = false;
        return;
    }
    const std::coroutine_handle<> next = waitingTurns.front();
    waitingTurns.pop_front();
    // Resumed from the event loop, not from inside the frame of the insertion that just ended.
    QMetaObject::invokeMethod(
        this, [next] { next.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<void> TextInjectionService::injectText(QString text, bool useSimulateKeypresses,
                                                   std::stop_token stopToken) {
    co_await TurnAwaiter{this};
    TurnGuard turn(this);
    co_await releaseKeyboard();

    const QString mode = useSimulateKeypresses ? QStringLiteral("keypresses") : QStringLiteral("paste");
    const QString prefix = GraphemeClusters::split(text).mid(0, kLoggedPrefixLength).join(QString());
    injectionLogger.info(QStringLiteral("Injecting text (%1): %2..."), {priv(mode), priv(prefix)});

    if (useSimulateKeypresses) {
        const QFuture<void> typing = QtConcurrent::run(&worker, [this, text] { simulateKeypresses(text); });
        co_await typing;
        co_return;
    }

    pasteboard->setString(text);
    injectionLogger.notice(QStringLiteral("Text copied to clipboard"));

    // A precise timer: a coarse one may end the pause up to 5 % early.
    QTimer pause;
    pause.setTimerType(Qt::PreciseTimer);
    pause.setSingleShot(true);
    pause.start(100ms);
    co_await pause;
    if (stopToken.stop_requested()) {
        throw CancellationError();
    }

    // Asked at the chord, not before the pause: the window in front then is the one that pastes.
    std::optional<RunningApplication> target;
    if (frontmost) {
        target = frontmost->frontmostApplication();
    }
    const bool intoTerminal = target && target->isTerminal;
    const QFuture<void> chord = QtConcurrent::run(&worker, [this, intoTerminal] { simulatePaste(intoTerminal); });
    co_await chord;
    injectionLogger.notice(QStringLiteral("Paste command sent"));
}

QCoro::Task<void> TextInjectionService::releaseKeyboard() {
    if (beforeInsertion) {
        // Kept alive while it runs: a coroutine lambda's captures live in the function object.
        const std::function<QCoro::Task<void>()> hook = beforeInsertion;
        co_await hook();
    }
}

QCoro::Task<void> TextInjectionService::injectUnicode(QString text) {
    if (text.isEmpty()) {
        co_return;
    }
    co_await TurnAwaiter{this};
    TurnGuard turn(this);
    co_await releaseKeyboard();
    const QFuture<void> typing = QtConcurrent::run(&worker, [this, text] { typeUnicode(text); });
    co_await typing;
}

void TextInjectionService::simulatePaste(bool intoTerminal) {
    std::optional<KeyEventPoster::KeyEvent> keyDown = poster->createKeyEvent(kVirtualKeyV, true);
    if (!keyDown) {
        injectionLogger.error(QStringLiteral("Failed to create keyDown event"));
        return;
    }
    std::optional<KeyEventPoster::KeyEvent> keyUp = poster->createKeyEvent(kVirtualKeyV, false);
    if (!keyUp) {
        injectionLogger.error(QStringLiteral("Failed to create keyUp event"));
        return;
    }
    const quint64 flags = intoTerminal ? kTerminalPasteChordFlags : kPasteChordFlags;
    keyDown->flags = flags;
    keyUp->flags = flags;
    poster->post(*keyDown);
    poster->pause(5000us);
    poster->post(*keyUp);
    injectionLogger.info(QStringLiteral("Cmd+V keystroke posted"));
}

void TextInjectionService::simulateKeypresses(const QString& text) {
    const QStringList characters = GraphemeClusters::split(text);
    for (const QString& character : characters) {
        const auto entry = charToKeyCode.constFind(character);
        if (entry == charToKeyCode.constEnd()) {
            injectionLogger.error(QStringLiteral("Unsupported character for keypress simulation: %1"),
                                  {priv(character)});
            continue;
        }
        std::optional<KeyEventPoster::KeyEvent> keyDown = poster->createKeyEvent(entry->keyCode, true);
        if (!keyDown) {
            injectionLogger.error(QStringLiteral("Failed to create keyDown for char: %1"), {priv(character)});
            continue;
        }
        std::optional<KeyEventPoster::KeyEvent> keyUp = poster->createKeyEvent(entry->keyCode, false);
        if (!keyUp) {
            injectionLogger.error(QStringLiteral("Failed to create keyUp for char: %1"), {priv(character)});
            continue;
        }
        if (entry->shift) {
            keyDown->flags = kShiftFlag;
            keyUp->flags = kShiftFlag;
        }
        poster->post(*keyDown);
        poster->pause(2000us);
        poster->post(*keyUp);
        poster->pause(2000us);
    }
    injectionLogger.info(QStringLiteral("Simulated %1 keypresses"), {pub(countArgument(characters.size()))});
}

void TextInjectionService::typeUnicode(const QString& text) {
    const QStringList pieces = chunked(text, kUnicodeChunkSize);
    for (const QString& piece : pieces) {
        std::optional<KeyEventPoster::KeyEvent> keyDown = poster->createKeyEvent(kVirtualKeyA, true);
        std::optional<KeyEventPoster::KeyEvent> keyUp = poster->createKeyEvent(kVirtualKeyA, false);
        if (!keyDown || !keyUp) {
            injectionLogger.error(QStringLiteral("injectUnicode: failed to create CGEvent; dropped chunk \"%1\""),
                                  {priv(piece)});
            continue;
        }
        keyDown->unicodeString = piece;
        keyUp->unicodeString = piece;
        poster->post(*keyDown);
        poster->pause(1500us);
        poster->post(*keyUp);
        poster->pause(1500us);
    }
    injectionLogger.info(QStringLiteral("injectUnicode: %1 chars"),
                         {pub(countArgument(GraphemeClusters::split(text).size()))});
}

QStringList TextInjectionService::chunked(const QString& text, qsizetype size) {
    const QStringList clusters = GraphemeClusters::split(text);
    QStringList pieces;
    for (qsizetype start = 0; start < clusters.size(); start += size) {
        pieces.append(clusters.mid(start, size).join(QString()));
    }
    return pieces;
}

QHash<QString, TextInjectionService::KeyStroke> TextInjectionService::usLayoutKeyTable() {
    QHash<QString, KeyStroke> table;
    // Letters: lower case plain, upper case with shift, on the same key.
    const std::pair<char, quint16> letters[] = {
        {'a', 0},  {'b', 11}, {'c', 8},  {'d', 2},  {'e', 14}, {'f', 3},  {'g', 5},  {'h', 4},  {'i', 34},
        {'j', 38}, {'k', 40}, {'l', 37}, {'m', 46}, {'n', 45}, {'o', 31}, {'p', 35}, {'q', 12}, {'r', 15},
        {'s', 1},  {'t', 17}, {'u', 32}, {'v', 9},  {'w', 13}, {'x', 7},  {'y', 16}, {'z', 6},
    };
    for (const auto& [letter, keyCode] : letters) {
        table.insert(QString(QChar(letter)), {keyCode, false});
        table.insert(QString(QChar(letter).toUpper()), {keyCode, true});
    }
    // Keys with an unshifted and a shifted character.
    const std::tuple<char, char, quint16> pairs[] = {
        {'1', '!', 18}, {'2', '@', 19}, {'3', '#', 20},  {'4', '$', 21}, {'5', '%', 23},  {'6', '^', 22},
        {'7', '&', 26}, {'8', '*', 28}, {'9', '(', 25},  {'0', ')', 29}, {'-', '_', 27},  {'=', '+', 24},
        {'[', '{', 33}, {']', '}', 30}, {'\\', '|', 42}, {';', ':', 41}, {'\'', '"', 39}, {',', '<', 43},
        {'.', '>', 47}, {'/', '?', 44}, {'`', '~', 50},
    };
    for (const auto& [plain, shifted, keyCode] : pairs) {
        table.insert(QString(QChar(plain)), {keyCode, false});
        table.insert(QString(QChar(shifted)), {keyCode, true});
    }
    table.insert(QStringLiteral(" "), {49, false});
    table.insert(QStringLiteral("\n"), {36, false});
    table.insert(QStringLiteral("\t"), {48, false});
    return table;
}
