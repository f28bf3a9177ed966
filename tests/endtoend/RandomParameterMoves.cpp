/*
 * Picks one parameter at random per move and sets it through setValueNotifyingHost, with
 * normalised values from 0 to 1. The parameters are looked up once in the constructor, so moveOne
 * only reads the two lists, whichever thread calls it with its own Random.
 */
#include "RandomParameterMoves.h"

#include <chrono>

RandomParameterMoves::RandomParameterMoves (HostedPlugin& plugin)
{
    for (const auto* id : { "hold", "mode" })
        switches.push_back (plugin.findParameter (id));

    for (const auto* id : { "effectLevel", "dryLevel", "attack", "release" })
        continuous.push_back (plugin.findParameter (id));
}

void RandomParameterMoves::moveOne (juce::Random& random)
{
    // Presses and mode changes come as often as the four continuous moves together.
    if (random.nextBool())
        switches[(size_t) random.nextInt ((int) switches.size())]->setValueNotifyingHost (random.nextBool() ? 1.0f : 0.0f);
    else
        continuous[(size_t) random.nextInt ((int) continuous.size())]->setValueNotifyingHost (random.nextFloat());
}

// The thread member is declared last, so both atomics exist before the lambda reads them.
RandomParameterMoves::OnAnotherThread::OnAnotherThread (RandomParameterMoves& moves, juce::int64 seed) :
    thread (
        [this, &moves, seed]
        {
            juce::Random random (seed);

            while (! stopping.load())
            {
                moves.moveOne (random);
                ++moveCount;
                std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (500)));
            }
        })
{
    // Moving from the first block on, however short the render.
    while (moveCount.load() == 0)
        std::this_thread::yield();
}

RandomParameterMoves::OnAnotherThread::~OnAnotherThread()
{
    // Set before the join, which would otherwise wait for ever.
    stopping.store (true);
    thread.join();
}
