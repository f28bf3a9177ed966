#pragma once

#include "HostedPlugin.h"

#include <atomic>
#include <thread>
#include <vector>

// Moves the hold, the mode, both levels and both fade times to random values, as
// automation, a control surface or a user at the editor would.
class RandomParameterMoves
{
public:
    explicit RandomParameterMoves (HostedPlugin& plugin);

    void moveOne (juce::Random& random);

    // Keeps moving them from a thread of its own, as a host's other threads do, until
    // destroyed; returns once the first move is made.
    class OnAnotherThread
    {
    public:
        OnAnotherThread (RandomParameterMoves& moves, juce::int64 seed);
        ~OnAnotherThread();

    private:
        std::atomic<bool> stopping { false };
        std::atomic<int> moveCount { 0 };
        std::thread thread;
    };

private:
    std::vector<juce::AudioProcessorParameter*> switches;
    std::vector<juce::AudioProcessorParameter*> continuous;
};
