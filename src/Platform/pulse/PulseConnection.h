#pragma once

#include <functional>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

// Owning handle of one connection to the sound server: a libpulse threaded main loop and its context.
// Requests are made under `Lock`; `await` blocks the calling thread (never the loop's) until a request is
// done. Callbacks run on the loop thread with the lock held.
class PulseConnection {
public:
    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects to the server the environment names; never spawns one. Returns 0 or the server's error number.
    int connect();
    // Connected and not failed since. Call with the lock held.
    bool isReady() const;
    // The last error number of the connection. Call with the lock held.
    int errorNumber() const;

    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }

    // Waits, lock held, until `operation` has finished, the connection fails or the time limit (3 s) passes,
    // then releases it. Returns false when the connection failed or timed out (or `operation` is null). A
    // timeout drops the connection: errorNumber() is then PA_ERR_TIMEOUT.
    bool await(pa_operation* operation);
    // The same wait for a condition that callbacks change (signalling): true once `done` holds.
    bool waitUntil(const std::function<bool()>& done);
    // Wakes `await` and other waiters; callbacks call it when their result is in.
    void signal();
    // Runs on the loop thread when an established connection fails (the server went away). Set it with the
    // lock held.
    void setFailureHandler(std::function<void()> handler);

    class Lock {
    public:
        explicit Lock(const PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

private:
    static void contextStateChanged(pa_context* context, void* userdata);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    bool running_ = false;
    bool wasReady_ = false;
    bool timedOut_ = false;
    std::function<void()> failureHandler_;
};
