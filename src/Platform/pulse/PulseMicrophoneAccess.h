#pragma once

#include "Platform/MicrophoneAccess.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

struct pa_threaded_mainloop;
struct pa_context;

// Keeps one connection to the sound server on a PulseAudio thread of its own and follows its list of input
// sources through change notifications, so a status read is a lookup. A lost server is reconnected at the next
// read; the server is never started on our behalf.
class PulseMicrophoneAccess : public MicrophoneAccess {
public:
    PulseMicrophoneAccess();
    ~PulseMicrophoneAccess() override;
    PulseMicrophoneAccess(const PulseMicrophoneAccess&) = delete;
    PulseMicrophoneAccess& operator=(const PulseMicrophoneAccess&) = delete;

    Status authorizationStatus() override;
    QCoro::Task<bool> requestAccess() override;
    QString missingReason() override;

private:
    enum class Link { Connecting, Ready, Failed };
    bool ensureMainloop();
    void connectLocked();
    void releaseContextLocked();
    void refreshSourcesLocked();
    void settle();
    friend struct PulseCallbacks;
    static void onState(pa_context* context, void* self);

    pa_threaded_mainloop* mainloop = nullptr;
    bool mainloopFailed = false;
    pa_context* context = nullptr; // guarded by the mainloop lock

    std::mutex mutex; // guards the fields below, written on the PulseAudio thread
    std::condition_variable settled;
    Link link = Link::Failed;
    bool listed = false; // a source list arrived since the connection was made
    int inputSources = 0;
    int countingSources = 0;
    bool listing = false;
    bool relistWanted = false;
    std::chrono::steady_clock::time_point attemptStarted;
};
