#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // The bundle under test is the one just built, whatever the environment names.
    setenv ("LV2_PATH", CALMWICK_LV2_PATH, 1);
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
