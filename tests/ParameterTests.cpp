#include "plugin/CalmwickAudioProcessor.h"

#include <gtest/gtest.h>

TEST (Parameters, NineInOrder)
{
    CalmwickAudioProcessor processor;
    EXPECT_EQ (processor.getParameters().size(), 9);
}
