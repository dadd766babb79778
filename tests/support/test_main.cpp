// Every test binary runs inside a real QApplication on the offscreen platform, so windows,
// timers and sockets are the real Qt ones.
#include "ui/modNotifyWindows.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SubscribeWindows(); // as start-up does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
