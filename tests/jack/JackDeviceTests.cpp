#include "plugin/CalmwickAudioProcessor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// The Standalone on JACK: a private jackd with its dummy driver (no sound card), the JACK
// device type opened through juce::AudioDeviceManager as the Standalone opens it, and the
// processor played through juce::AudioProcessorPlayer as the Standalone plays it.
namespace
{
constexpr int jackRate = 48000;
constexpr int jackPeriod = 256;

// jackd under a name of its own, so that no one else's server is touched; stopped with SIGTERM.
class PrivateJackServer
{
public:
    PrivateJackServer() :
        name ("calmwick-test-" + std::to_string (getpid()))
    {
        const std::string rate = std::to_string (jackRate), period = std::to_string (jackPeriod);
        const char* arguments[] { "jackd", "--no-realtime", "-n", name.c_str(),   "-d",   "dummy",
                                  "-r",    rate.c_str(),    "-p", period.c_str(), nullptr };

        // Its banner and log stay out of the test's output.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init (&quiet);
        posix_spawn_file_actions_addopen (&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2 (&quiet, STDOUT_FILENO, STDERR_FILENO);

        if (posix_spawnp (&pid, "jackd", &quiet, nullptr, const_cast<char* const*> (arguments), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&quiet);

        // JACK clients, JUCE's among them, connect to the server this names.
        setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
    }

    ~PrivateJackServer()
    {
        if (pid <= 0)
            return;

        kill (pid, SIGTERM);

        for (int attempt = 0; attempt < 200 && waitpid (pid, nullptr, WNOHANG) == 0; ++attempt)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        if (waitpid (pid, nullptr, WNOHANG) == 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    bool started() const noexcept { return pid > 0; }

    const std::string name;

private:
    pid_t pid = -1;
};

// Between the device and the player: feeds a sine in place of the dummy driver's silent
// capture while asked to, and keeps account of what came back. Buffers are sized before
// the device starts.
class ToneThroughPlayer : public juce::AudioIODeviceCallback
{
public:
    explicit ToneThroughPlayer (juce::AudioProcessorPlayer& playerToUse) :
        player (playerToUse)
    {
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        tone.setSize (2, device->getCurrentBufferSizeSamples());
        phaseStep = juce::MathConstants<double>::twoPi * 440.0 / device->getCurrentSampleRate();
        player.audioDeviceAboutToStart (device);
    }

    void audioDeviceIOCallbackWithContext (const float* const*,
                                           int,
                                           float* const* outputs,
                                           int numOutputs,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        const auto amplitude = toneOn.load() ? 0.5f : 0.0f;

        for (int sample = 0; sample < numSamples; ++sample)
        {
            const auto value = amplitude * (float) std::sin (phase);
            phase = std::fmod (phase + phaseStep, juce::MathConstants<double>::twoPi);
            tone.setSample (0, sample, value);
            tone.setSample (1, sample, value);
        }

        player.audioDeviceIOCallbackWithContext (tone.getArrayOfReadPointers(), 2, outputs, numOutputs, numSamples, context);

        double energy = 0.0;
        long notFinite = 0;

        for (int channel = 0; channel < numOutputs; ++channel)
            for (int sample = 0; sample < numSamples; ++sample)
            {
                const auto value = outputs[channel][sample];
                notFinite += std::isfinite (value) ? 0 : 1;
                energy += (double) value * value;
            }

        nonFinite += notFinite;

        if (measuring.load())
        {
            measuredEnergy.store (measuredEnergy.load() + energy);
            measuredSamples += numSamples * numOutputs;
        }

        ++callbacks;
        samples += numSamples;
    }

    void audioDeviceStopped() override { player.audioDeviceStopped(); }
    void audioDeviceError (const juce::String& message) override
    {
        ++errors;
        lastError = message;
    }

    // Blocks the calling thread until the device has run this many more samples, or for ten seconds at most.
    bool waitForSamples (int count)
    {
        const auto target = samples.load() + count;

        for (int waited = 0; waited < 1000 && samples.load() < target; ++waited)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        return samples.load() >= target;
    }

    double measuredRms() const { return measuredSamples > 0 ? std::sqrt (measuredEnergy.load() / measuredSamples.load()) : 0.0; }

    std::atomic<bool> toneOn { true }, measuring { false };
    std::atomic<long> callbacks { 0 }, samples { 0 }, nonFinite { 0 }, measuredSamples { 0 };
    std::atomic<double> measuredEnergy { 0.0 };
    std::atomic<int> errors { 0 };
    juce::String lastError;

private:
    juce::AudioProcessorPlayer& player;
    juce::AudioBuffer<float> tone;
    double phase = 0.0, phaseStep = 0.0;
};

juce::AudioIODeviceType* findJack (juce::AudioDeviceManager& manager)
{
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == "JACK")
            return type;

    return nullptr;
}

// jackd takes a moment to come up: scan until its system client shows.
bool waitForSystemClient (juce::AudioIODeviceType& jack)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        jack.scanForDevices();

        if (jack.getDeviceNames (false).contains ("system") && jack.getDeviceNames (true).contains ("system"))
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    return false;
}
} // namespace

TEST (JackDevice, PlaysTheProcessorWithAHoldThroughAPrivateJackServer)
{
    PrivateJackServer server;
    ASSERT_TRUE (server.started()) << "jackd could not be started";

    juce::AudioDeviceManager manager;
    auto* jack = findJack (manager);
    ASSERT_NE (jack, nullptr) << "this build offers no JACK device type";
    ASSERT_TRUE (waitForSystemClient (*jack)) << "jackd '" << server.name << "' did not come up";

    // As the Standalone reopens a saved setup that chose JACK.
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "JACK");
    setup.setAttribute ("audioOutputDeviceName", "system");
    setup.setAttribute ("audioInputDeviceName", "system");
    const auto error = manager.initialise (2, 2, &setup, false);
    ASSERT_TRUE (error.isEmpty()) << error;

    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "JACK");
    EXPECT_EQ (device->getCurrentSampleRate(), (double) jackRate);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), jackPeriod);
    EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);

    CalmwickAudioProcessor processor;
    juce::AudioProcessorPlayer player;
    player.setProcessor (&processor);
    ToneThroughPlayer feed (player);
    manager.addAudioCallback (&feed);

    ASSERT_TRUE (feed.waitForSamples (jackRate * 3 / 10)) << "no callbacks from JACK";

    // Pressed as a host's automation would, while the tone plays; then the tone stops.
    auto* hold = processor.parameters.getParameter ("hold");
    hold->setValueNotifyingHost (1.0f);
    ASSERT_TRUE (feed.waitForSamples (jackRate / 5));
    feed.toneOn = false;

    // A second of callbacks with only the held layer sounding; the last half of it measured.
    ASSERT_TRUE (feed.waitForSamples (jackRate / 2));
    feed.measuring = true;
    ASSERT_TRUE (feed.waitForSamples (jackRate / 2));
    feed.measuring = false;
    const auto held = processor.holdEngaged.load();

    hold->setValueNotifyingHost (0.0f);
    ASSERT_TRUE (feed.waitForSamples (jackRate / 5));
    manager.removeAudioCallback (&feed);
    const auto xruns = device->getXRunCount();
    manager.closeAudioDevice();
    player.setProcessor (nullptr);

    EXPECT_TRUE (held);
    EXPECT_EQ (feed.errors.load(), 0) << feed.lastError;
    EXPECT_EQ (feed.nonFinite.load(), 0);
    EXPECT_EQ (feed.samples.load(), feed.callbacks.load() * jackPeriod) << "every callback a whole period";
    // The 0.5-amplitude sine's RMS is 0.354; the held layer sounds at about that level.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (feed.measuredRms() / (0.5 / std::sqrt (2.0))), 0.0, 2.0);
    RecordProperty ("xruns", xruns);
}
