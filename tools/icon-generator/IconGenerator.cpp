#include <juce_graphics/juce_graphics.h>

int main() { return 0; }
