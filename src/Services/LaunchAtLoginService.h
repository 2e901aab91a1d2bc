#pragma once

// Registration of Quillmic as an XDG autostart entry ($XDG_CONFIG_HOME/autostart/quillmic.desktop).
class LaunchAtLoginService {
public:
    LaunchAtLoginService() = delete;

    // The current login-item state; any thread.
    static bool isEnabled();
    // Returns at once; the work runs in the background.
    static void setEnabled(bool enabled);
};
