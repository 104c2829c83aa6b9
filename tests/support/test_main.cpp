/*
 * Runs the gtest cases inside one Qt application object, which must exist before timers or
 * widgets.
 */
#include <gtest/gtest.h>

#ifdef FV_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
