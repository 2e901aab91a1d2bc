#pragma once

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

// How a Wayland session types: through the compositor's virtual keyboard where it offers one; else through the
// desktop portal's remote control of the keyboard (GNOME, KDE Plasma); else nothing types, and the virtual
// keyboard's backends say what is missing. Whether the portal offers it is asked without waiting, since a portal
// that is slow to start would hold up the launch: until it answers the choice is open. Made on the main thread.
class WaylandTypingChoice : public QObject {
    Q_OBJECT
public:
    enum class Typing { undecided, virtualKeyboard, portal, none };

    // How long the portal has to answer; no answer counts as no portal.
    static constexpr int kPortalAnswerTimeoutMs = 3000;

    WaylandTypingChoice(bool virtualKeyboardOffered, QDBusConnection bus, int portalTimeoutMs = kPortalAnswerTimeoutMs);

    // The session's one choice, asked at first use. Main thread.
    static WaylandTypingChoice& shared();

    // Any thread.
    Typing typing() const;
    // Any thread but this one's, whose event loop takes the answer: waits for the choice while it is open, at most a
    // little longer than the portal has to answer; undecided when even that passed.
    Typing waitForAnswer() const;

Q_SIGNALS:
    void decided(WaylandTypingChoice::Typing typing);

private:
    void decide(Typing typing);

    mutable QMutex mutex;
    mutable QWaitCondition answered;
    Typing current = Typing::undecided;
    QDeadlineTimer waitLimit;
};
