/*
 * Checks that a QApplication exists and uses the offscreen platform.
 */
#include <gtest/gtest.h>

#include <QApplication>

TEST(GuiApplication, RunsOnTheTestPlatform) {
    ASSERT_NE(QApplication::instance(), nullptr);
    EXPECT_EQ(QApplication::platformName(), "offscreen");
}
