#pragma once

#include <memory>

// Puts a top-level window on every workspace of the desktop, so it stays in view when the user switches.
class WorkspacePinning {
public:
    virtual ~WorkspacePinning() = default;
    static std::unique_ptr<WorkspacePinning> createDefault();

    // window is the native window id. Before the first map the hints are written for the window manager to
    // read; once mapped, the running window manager is asked to apply them.
    virtual void pin(unsigned long window, bool mapped) = 0;
};
