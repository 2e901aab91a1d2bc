#include "Platform/pulse/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

namespace {

// A local server answers in milliseconds; a hung one must not hold the caller for long.
constexpr pa_usec_t connectTimeout = 5 * PA_USEC_PER_SEC;
// The longest any request waits for its answer.
constexpr pa_usec_t requestTimeout = 3 * PA_USEC_PER_SEC;

bool isFinal(pa_context_state_t state) {
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

struct Timeout {
    PulseConnection* connection;
    bool expired = false;
};

void timeoutExpired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* timeout = static_cast<Timeout*>(userdata);
    timeout->expired = true;
    timeout->connection->signal();
}

} // namespace

PulseConnection::PulseConnection() {
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ != nullptr) {
        context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Quillmic");
    }
}

PulseConnection::~PulseConnection() {
    if (running_) {
        pa_threaded_mainloop_lock(mainloop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_threaded_mainloop_unlock(mainloop_);
        pa_threaded_mainloop_stop(mainloop_);
    }
    if (context_ != nullptr) {
        pa_context_unref(context_);
    }
    if (mainloop_ != nullptr) {
        pa_threaded_mainloop_free(mainloop_);
    }
}

int PulseConnection::connect() {
    if (context_ == nullptr || running_) {
        return PA_ERR_INTERNAL;
    }
    pa_context_set_state_callback(context_, &PulseConnection::contextStateChanged, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return pa_context_errno(context_);
    }
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        return PA_ERR_INTERNAL;
    }
    running_ = true;

    Lock lock(*this);
    Timeout timeout{this, false};
    pa_time_event* timer =
        pa_context_rttime_new(context_, pa_rtclock_now() + connectTimeout, &timeoutExpired, &timeout);
    pa_context_state_t state;
    while ((state = pa_context_get_state(context_)) != PA_CONTEXT_READY && !isFinal(state) && !timeout.expired) {
        pa_threaded_mainloop_wait(mainloop_);
    }
    if (timer != nullptr) {
        pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    }
    if (state == PA_CONTEXT_READY) {
        wasReady_ = true;
        return 0;
    }
    if (timeout.expired) {
        pa_context_disconnect(context_);
        return PA_ERR_TIMEOUT;
    }
    int error = pa_context_errno(context_);
    return error != 0 ? error : PA_ERR_CONNECTIONREFUSED;
}

bool PulseConnection::isReady() const {
    return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

int PulseConnection::errorNumber() const {
    if (context_ == nullptr) {
        return PA_ERR_INTERNAL;
    }
    if (timedOut_) {
        return PA_ERR_TIMEOUT;
    }
    int error = pa_context_errno(context_);
    return error != 0 ? error : (isReady() ? PA_ERR_UNKNOWN : PA_ERR_CONNECTIONTERMINATED);
}

bool PulseConnection::await(pa_operation* operation) {
    if (operation == nullptr) {
        return false;
    }
    const bool finished = waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!finished) {
        pa_operation_cancel(operation);
    }
    bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

bool PulseConnection::waitUntil(const std::function<bool()>& done) {
    if (!isReady()) {
        return done();
    }
    Timeout timeout{this, false};
    pa_time_event* timer =
        pa_context_rttime_new(context_, pa_rtclock_now() + requestTimeout, &timeoutExpired, &timeout);
    while (!done() && isReady() && !timeout.expired) {
        pa_threaded_mainloop_wait(mainloop_);
    }
    if (timer != nullptr) {
        pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    }
    if (done()) {
        return true;
    }
    if (timeout.expired) {
        // A server that does not answer in time is treated as gone: the connection is dropped (its failure
        // handler runs), and the next request connects again.
        timedOut_ = true;
        pa_context_disconnect(context_);
    }
    return false;
}

void PulseConnection::signal() {
    pa_threaded_mainloop_signal(mainloop_, 0);
}

void PulseConnection::setFailureHandler(std::function<void()> handler) {
    failureHandler_ = std::move(handler);
}

void PulseConnection::contextStateChanged(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    if (self->wasReady_ && isFinal(pa_context_get_state(context)) && self->failureHandler_) {
        auto handler = std::move(self->failureHandler_);
        self->failureHandler_ = nullptr;
        handler();
    }
    self->signal();
}

PulseConnection::Lock::Lock(const PulseConnection& connection) : mainloop_(connection.mainloop_) {
    if (mainloop_ != nullptr) {
        pa_threaded_mainloop_lock(mainloop_);
    }
}

PulseConnection::Lock::~Lock() {
    if (mainloop_ != nullptr) {
        pa_threaded_mainloop_unlock(mainloop_);
    }
}
