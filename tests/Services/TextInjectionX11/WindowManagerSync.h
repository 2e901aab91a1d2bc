#pragma once

// Waits until the window manager has handled everything sent to it so far, at most `timeoutMs`. Each keymap change
// makes openbox grab its key bindings anew, and after hundreds of them it may lag many seconds behind: windows of
// the tests that follow would then wait that long for their focus.
bool waitForWindowManager(int timeoutMs);
