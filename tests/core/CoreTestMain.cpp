// SPDX-License-Identifier: GPL-3.0-or-later
// The main of the tests of a library without widgets: a plain core application, no window
// subscribed, and a temporary profile.
#include "TestProfile.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir profile;
    if (!UseTemporaryProfile(profile)) {
        return 1;
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
