#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // The bundle under test is the one just built, whatever the environment names, beside the
    // LV2 schemas Debian installs, as a host's default path holds them.
    setenv ("LV2_PATH", CALMWICK_LV2_PATH ":/usr/lib/lv2", 1);
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
