#pragma once

#include <QObject>

#include <QCoroSignal>
#include <QCoroTask>

// One operation at a time on a main-thread service, in the way an actor runs one call at a time: an
// operation takes its turn before its first await and gives it back when its `Turn` goes out of scope, so a
// call made while another waits on the service's worker runs after it, not in between.
class ServiceTurns : public QObject {
    Q_OBJECT
public:
    class Turn {
    public:
        explicit Turn(ServiceTurns* turns) : turns_(turns) {}
        Turn(Turn&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (turns_ != nullptr) {
                turns_->release();
            }
        }

    private:
        ServiceTurns* turns_;
    };

    QCoro::Task<Turn> take() {
        while (busy) {
            co_await qCoro(this, &ServiceTurns::released);
        }
        busy = true;
        co_return Turn(this);
    }

    bool isBusy() const { return busy; }

Q_SIGNALS:
    void released();

private:
    void release() {
        busy = false;
        Q_EMIT released();
    }

    bool busy = false;
};
