#pragma once

// The program's entry point: a tray application with no window of its own; the delegate makes every window.
class QuillmicApp {
public:
    static int main(int argc, char** argv);
};
