#include "App/QuillmicApp.h"

int main(int argc, char** argv) {
    return QuillmicApp::main(argc, argv);
}
