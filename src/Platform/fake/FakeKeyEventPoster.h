#pragma once

#include "Platform/KeyEventPoster.h"

#include <QList>
#include <QMutex>
#include <QSet>

#include <variant>

// Records every event and pause instead of posting them, in the order they came. Tests read the record
// after awaiting the call that made them.
class FakeKeyEventPoster : public KeyEventPoster {
public:
    using Action = std::variant<KeyEvent, std::chrono::microseconds>;

    std::optional<KeyEvent> createKeyEvent(quint16 virtualKey, bool keyDown) override;
    void post(const KeyEvent& event) override;
    void pause(std::chrono::microseconds duration) override;

    // Makes createKeyEvent fail for this key's key downs (keyDown true) or key ups (false).
    void failCreation(quint16 virtualKey, bool keyDown);

    QList<Action> actions() const;
    QList<KeyEvent> postedEvents() const;
    void clear();

private:
    mutable QMutex mutex;
    QList<Action> recorded;
    QSet<QPair<quint16, bool>> failing;
};
