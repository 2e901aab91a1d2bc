#pragma once

#include <cstdint>
#include <functional>

// Observes the modifier state of the whole session without taking any event from other applications.
// The handler gets the flags after each modifier (or Fn) change. Destroying the monitor removes it.
class KeyMonitor {
public:
    using Handler = std::function<void(uint64_t flags)>;
    virtual ~KeyMonitor() = default;
};
