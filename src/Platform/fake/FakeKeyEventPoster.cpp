#include "Platform/fake/FakeKeyEventPoster.h"

std::optional<KeyEventPoster::KeyEvent> FakeKeyEventPoster::createKeyEvent(quint16 virtualKey, bool keyDown) {
    QMutexLocker lock(&mutex);
    if (failing.contains({virtualKey, keyDown})) {
        return std::nullopt;
    }
    return KeyEvent{virtualKey, keyDown, std::nullopt, QString()};
}

void FakeKeyEventPoster::post(const KeyEvent& event) {
    QMutexLocker lock(&mutex);
    recorded.append(event);
}

void FakeKeyEventPoster::pause(std::chrono::microseconds duration) {
    QMutexLocker lock(&mutex);
    recorded.append(duration);
}

void FakeKeyEventPoster::failCreation(quint16 virtualKey, bool keyDown) {
    QMutexLocker lock(&mutex);
    failing.insert({virtualKey, keyDown});
}

QList<FakeKeyEventPoster::Action> FakeKeyEventPoster::actions() const {
    QMutexLocker lock(&mutex);
    return recorded;
}

QList<KeyEventPoster::KeyEvent> FakeKeyEventPoster::postedEvents() const {
    QMutexLocker lock(&mutex);
    QList<KeyEvent> events;
    for (const Action& action : recorded) {
        if (const auto* event = std::get_if<KeyEvent>(&action)) {
            events.append(*event);
        }
    }
    return events;
}

void FakeKeyEventPoster::clear() {
    QMutexLocker lock(&mutex);
    recorded.clear();
}
