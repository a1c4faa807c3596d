#include <gtest/gtest.h>

#include <QCoreApplication>

// The engine's tests run on the plain event loop: no application object of the toolkit's
// screen side, no platform plugin. Whatever they need of a screen would fail here.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
