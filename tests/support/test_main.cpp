// Every test binary runs inside a real QApplication on the offscreen platform, so windows,
// timers and sockets are the real Qt ones, and with a profile of its own in a temporary folder,
// never the user's settings, contacts or keyring.
#include "ui/modNotifyWindows.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir profile;
    if (!profile.isValid()) {
        return 1;
    }
    for (const char* variable :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        qputenv(variable, (profile.path() + QLatin1Char('/') + QLatin1String(variable)).toUtf8());
    }
    qputenv("QUILVANE_TEST_PROFILE", profile.path().toUtf8());
    QApplication app(argc, argv);
    SubscribeWindows(); // as start-up does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
