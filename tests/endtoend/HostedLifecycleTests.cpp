#include "HostedCalmwickTest.h"
#include "RandomParameterMoves.h"
#include "support/ProcessMemory.h"
#include "support/SteadyPartials.h"

#include <atomic>
#include <thread>

#include <X11/Xlib.h>

namespace
{
// Every automatable parameter of the plug-in at a random position.
void moveEveryParameter (juce::AudioPluginInstance& instance, juce::Random& random)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->isAutomatable() && parameter != instance.getBypassParameter())
            parameter->setValueNotifyingHost (random.nextFloat());
}

juce::MemoryBlock stateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state;
}

// Plays the steady input in blocks of 512 on a thread of its own, as a DAW's audio
// thread does, with a sustain pedal pressed and released now and then; keeps the first fault.
class AudioThread
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    explicit AudioThread (juce::AudioPluginInstance& instanceToPlay) :
        instance (instanceToPlay),
        input (SteadyPartials::create (sampleRate, 2, 2, 4096)),
        thread ([this] { run(); })
    {
    }

    ~AudioThread() { stop(); }

    // The first fault found, empty if none.
    juce::String stop()
    {
        stopping.store (true);

        if (thread.joinable())
            thread.join();

        return fault;
    }

    bool isPastWarmUp() const noexcept { return position.load() >= SteadyPartials::warmUpSamples; }

private:
    void run()
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (1);
        bool pedalDown = false;

        while (! stopping.load() && fault.isEmpty())
        {
            // The input repeats every 4096 samples, so it stays steady across the loop.
            const auto start = (int) (position.load() % input.getNumSamples());
            juce::AudioBuffer<float> dry (input.getArrayOfWritePointers(), 2, start, blockSize);
            block.makeCopyOf (dry, true);

            midi.clear();

            if (isPastWarmUp() && random.nextInt (8) == 0)
            {
                pedalDown = ! pedalDown;
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, pedalDown ? 127 : 0), 0);
            }

            instance.processBlock (block, midi);
            fault = SteadyPartials::findFault (dry, block, 2, 2, true);
            position += blockSize;

            // About ten times faster than real time, leaving the message thread room to work.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    juce::AudioPluginInstance& instance;
    juce::AudioBuffer<float> input;
    std::atomic<juce::int64> position { 0 };
    std::atomic<bool> stopping { false };
    juce::String fault;
    std::thread thread;
};

// The plug-in's own view: the innermost window inside the host's editor window.
juce::Rectangle<int> pluginViewSize (::Display* display, ::Window window)
{
    for (;;)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return {};

        const auto innermost = count == 0;
        if (! innermost)
            window = children[0];

        if (children != nullptr)
            XFree (children);

        if (innermost)
            break;
    }

    XWindowAttributes attributes {};
    XGetWindowAttributes (display, window, &attributes);
    return { attributes.width, attributes.height };
}

void runMessagesFor (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }
} // namespace

// As a DAW saves a project: the host's own container around the plug-in's state.
TEST_F (HostedCalmwickTest, SavesLoadsAndSavesTheSameBytes)
{
    auto& instance = plugin->getInstance();
    juce::Random random (7);

    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        moveEveryParameter (instance, random);
        const auto saved = stateOf (instance);

        juce::String error;
        auto other = HostedPlugin::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error);
        ASSERT_NE (other, nullptr) << error;
        other->getInstance().setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (stateOf (other->getInstance()), saved);

        // Loading into the instance that saved it changes nothing either.
        instance.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (stateOf (instance), saved);
    }
}

// Each instance is prepared and holds a layer, so it owns its analysis and synthesis
// buffers, over half a megabyte at 48 kHz; the smallest of them, one channel's
// magnitudes, is 8 kB. A megabyte over 200 instances is 5 kB each: any buffer kept would show.
TEST_F (HostedCalmwickTest, TwoHundredInstancesComeAndGoWithoutKeepingMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer holds freed memory back; its leak check covers this build";
#endif

    juce::VST3PluginFormat format;
    const auto description = plugin->getDescription();

    const auto createUseAndDestroy = [&]
    {
        auto audio = SteadyPartials::create (48000.0, 2, 2, 512);
        juce::MidiBuffer midi;
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
        instance->prepareToPlay (48000.0, 512);
        instance->processBlock (audio, midi);

        for (auto* parameter : instance->getParameters())
            if (parameter->getName (64) == "Hold")
                parameter->setValueNotifyingHost (1.0f);

        instance->processBlock (audio, midi);
        instance->releaseResources();
        instance.reset();
        runMessagesFor (1);
    };

    // The first ones fill the caches that the module and JUCE keep for the process.
    for (int round = 0; round < 20; ++round)
        createUseAndDestroy();

    const auto before = ProcessMemory::anonymousResidentBytes();
    ASSERT_GT (before, 0);

    for (int round = 0; round < 200; ++round)
        createUseAndDestroy();

    const auto growth = ProcessMemory::anonymousResidentBytes() - before;
    RecordProperty ("residentGrowthBytes", std::to_string (growth));
    EXPECT_LT (growth, 1024 * 1024);
}

TEST_F (HostedCalmwickTest, EditorOpensResizesAndClosesWhileAudioRuns)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display";

    std::unique_ptr<::Display, int (*) (::Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);
    ASSERT_NE (display, nullptr);

    auto& instance = plugin->getInstance();
    juce::String error;
    ASSERT_TRUE (plugin->prepare (AudioThread::sampleRate, 2, AudioThread::blockSize, error)) << error;
    instance.setNonRealtime (false);

    RandomParameterMoves moves (*plugin);
    juce::Random random (3);
    AudioThread audio (instance);

    while (! audio.isPastWarmUp())
        std::this_thread::yield();

    // Asked for, and what the editor's limits of 570 x 420 to 1000 x 640 make of it.
    const struct
    {
        int width, height, expectedWidth, expectedHeight;
    } sizes[] = {
        { 570, 420, 570, 420 }, { 1000, 640, 1000, 640 }, { 300, 200, 570, 420 }, { 1600, 1000, 1000, 640 },
        { 900, 300, 900, 420 }, { 500, 600, 570, 600 },   { 760, 480, 760, 480 },
    };

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorAndMakeActive());
        ASSERT_NE (editor, nullptr);

        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        runMessagesFor (150);
        EXPECT_EQ (editor->getBounds().withZeroOrigin(), juce::Rectangle<int> (760, 480)) << "opens at its default size";

        for (const auto& size : sizes)
        {
            SCOPED_TRACE (std::to_string (size.width) + " x " + std::to_string (size.height));
            editor->setSize (size.width, size.height);
            moves.moveOne (random);
            runMessagesFor (30);
            const juce::Rectangle<int> expected (size.expectedWidth, size.expectedHeight);
            EXPECT_EQ (editor->getBounds().withZeroOrigin(), expected) << "the host's window";
            // An editor that refused would keep its old size inside the host's window.
            EXPECT_EQ (pluginViewSize (display.get(), (::Window) editor->getWindowHandle()), expected) << "the plug-in's view";
        }

        // JUCE's host answers the editor window's resizes with async calls on its embedding
        // component: let them run before the component goes, or they run on a deleted one.
        runMessagesFor (100);
        editor.reset();
        runMessagesFor (30);
    }

    EXPECT_EQ (audio.stop(), "");
}
