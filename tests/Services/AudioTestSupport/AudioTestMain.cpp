#include <QCoreApplication>

#include <gtest/gtest.h>

// The services post their blocks and levels to the main thread, so the tests run inside a Qt application.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
