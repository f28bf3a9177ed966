#include "HostedPlugin.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
struct ToolRun
{
    int exitCode = -1;
    juce::String output;
};

ToolRun runTool (const juce::StringArray& arguments)
{
    juce::StringArray command { CALMWICK_RENDER_TOOL };
    command.addArray (arguments);

    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};

    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), output };
}

juce::AudioBuffer<float> sine (int numChannels, double sampleRate, double seconds)
{
    juce::AudioBuffer<float> audio (numChannels, (int) std::lround (seconds * sampleRate));

    for (int channel = 0; channel < numChannels; ++channel)
        for (int sample = 0; sample < audio.getNumSamples(); ++sample)
            audio.setSample (channel, sample, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * sample / sampleRate));

    return audio;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    const auto writer = wav.createWriterFor (
        stream,
        juce::AudioFormatWriterOptions().withSampleRate (sampleRate).withNumChannels (audio.getNumChannels()).withBitsPerSample (24));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return {};

    Audio audio { juce::AudioBuffer<float> ((int) reader->numChannels, (int) reader->lengthInSamples), reader->sampleRate };
    reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true);
    return audio;
}

void writeMidiFile (const juce::File& file, const std::vector<std::pair<double, int>>& pedal)
{
    // 960 ticks a quarter note at the default 120 bpm: 1920 ticks a second.
    juce::MidiMessageSequence track;

    for (const auto& [seconds, value] : pedal)
        track.addEvent (juce::MidiMessage::controllerEvent (1, 64, value), seconds * 1920.0);

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (track);
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (midi.writeTo (stream));
}

float peakBetween (const Audio& audio, double fromSeconds, double toSeconds)
{
    const auto start = (int) (fromSeconds * audio.sampleRate);
    return audio.samples.getMagnitude (start, (int) (toSeconds * audio.sampleRate) - start);
}

class RenderToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("calmwick-render-test", "");
        ASSERT_TRUE (folder.createDirectory());
        input = folder.getChildFile ("input.wav");
        writeWav (input, sine (1, 48000.0, 1.0), 48000.0);
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    std::set<juce::String> filesInFolder() const
    {
        std::set<juce::String> names;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            names.insert (entry.getFile().getFileName());

        return names;
    }

    juce::File folder, input;
};
} // namespace

TEST_F (RenderToolTest, PrintsHelp)
{
    const auto run = runTool ({ "--help" });
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_TRUE (run.output.contains ("Usage: calmwick-render")) << run.output;
    EXPECT_TRUE (run.output.contains ("--hold START:END")) << run.output;
}

TEST_F (RenderToolTest, RendersTheDemoAndItsPictureWithoutAnInput)
{
    const auto run = runTool ({ "--out-dir", path ("out") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto wav = folder.getChildFile ("out/calmwick-demo.wav");
    const auto png = folder.getChildFile ("out/calmwick-demo.png");
    EXPECT_TRUE (run.output.contains (wav.getFullPathName())) << run.output;
    EXPECT_TRUE (run.output.contains (png.getFullPathName())) << run.output;

    // Four chords of 1.6 s, 2.5 s of ringing and a second of tail.
    const auto demo = readAudio (wav);
    EXPECT_EQ (demo.sampleRate, 48000.0);
    EXPECT_EQ (demo.samples.getNumChannels(), 2);
    EXPECT_EQ (demo.samples.getNumSamples(), (int) std::lround (9.9 * 48000.0));
    EXPECT_GT (demo.samples.getMagnitude (0, demo.samples.getNumSamples()), 0.1f);

    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (png).isValid());
}

TEST_F (RenderToolTest, RendersAFileWithHoldSpansATailAndAPicture)
{
    const auto run = runTool ({ input.getFullPathName(),
                                path ("held.flac"),
                                "--hold",
                                "0.2:0.6",
                                "--tail",
                                "0.5",
                                "--set",
                                "dryLevel=0",
                                "--set",
                                "release=5 ms",
                                "--plot",
                                path ("held.png") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto held = readAudio (folder.getChildFile ("held.flac"));
    ASSERT_EQ (held.samples.getNumChannels(), 1);
    EXPECT_EQ (held.sampleRate, 48000.0);
    EXPECT_EQ (held.samples.getNumSamples(), (int) std::lround (1.5 * 48000.0));

    EXPECT_LT (peakBetween (held, 0.0, 0.19), 1.0e-4f);
    EXPECT_GT (held.samples.getRMSLevel (0, (int) (0.3 * 48000.0), (int) (0.25 * 48000.0)), 0.1f);
    EXPECT_LT (peakBetween (held, 0.7, 1.5), 1.0e-3f) << "the hold ends at 0.6 s";
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (folder.getChildFile ("held.png")).isValid());
}

TEST_F (RenderToolTest, AMidiPedalDrivesTheHold)
{
    writeMidiFile (folder.getChildFile ("pedal.mid"), { { 0.25, 127 }, { 0.5, 0 } });

    const auto run = runTool (
        { input.getFullPathName(), path ("pedal.wav"), "--midi", path ("pedal.mid"), "--set", "dryLevel=0", "--set", "release=5 ms" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto held = readAudio (folder.getChildFile ("pedal.wav"));
    EXPECT_LT (peakBetween (held, 0.0, 0.24), 1.0e-4f);
    EXPECT_GT (held.samples.getRMSLevel (0, (int) (0.3 * 48000.0), (int) (0.15 * 48000.0)), 0.1f);
    EXPECT_LT (peakBetween (held, 0.6, 1.0), 1.0e-3f) << "the pedal is up at 0.5 s";
}

TEST_F (RenderToolTest, SavesAStateAndLoadsItAgain)
{
    ASSERT_EQ (runTool ({ input.getFullPathName(),
                          path ("a.wav"),
                          "--set",
                          "attack=1.5 s",
                          "--set",
                          "mode=Latch",
                          "--save-state",
                          path ("first.state") })
                   .exitCode,
               0);
    ASSERT_EQ (runTool ({ input.getFullPathName(), path ("b.wav"), "--state", path ("first.state"), "--save-state", path ("second.state") })
                   .exitCode,
               0);

    juce::String error;
    auto plugin = HostedPlugin::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->loadState (folder.getChildFile ("second.state"), error)) << error;
    EXPECT_EQ (plugin->findParameter ("attack")->getCurrentValueAsText(), "1.50 s");
    EXPECT_EQ (plugin->findParameter ("mode")->getCurrentValueAsText(), "Latch");
}

TEST_F (RenderToolTest, WarnsAndPassesDryAtAnUnsupportedRate)
{
    const auto original = sine (2, 22050.0, 0.5);
    writeWav (folder.getChildFile ("slow.wav"), original, 22050.0);

    const auto run = runTool ({ path ("slow.wav"), path ("slow-out.wav"), "--hold", "0.1:0.5" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("warning")) << run.output;

    auto rendered = readAudio (folder.getChildFile ("slow-out.wav"));
    ASSERT_EQ (rendered.samples.getNumSamples(), original.getNumSamples());

    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::subtract (rendered.samples.getWritePointer (channel),
                                               original.getReadPointer (channel),
                                               original.getNumSamples());

    EXPECT_LT (rendered.samples.getMagnitude (0, original.getNumSamples()), 1.0e-5f);
}

TEST_F (RenderToolTest, RefusesBadInvocationsWithoutWritingAnything)
{
    ASSERT_TRUE (folder.getChildFile ("notaudio.wav").replaceWithText ("not audio"));
    ASSERT_TRUE (folder.getChildFile ("notmidi.mid").replaceWithText ("not midi"));
    ASSERT_TRUE (folder.getChildFile ("notstate.state").replaceWithText ("not a state"));
    writeWav (folder.getChildFile ("three.wav"), sine (3, 48000.0, 0.1), 48000.0);

    const auto broken = folder.getChildFile ("Broken.vst3/Contents/x86_64-linux/Broken.so");
    ASSERT_TRUE (broken.create());
    ASSERT_TRUE (broken.replaceWithText ("not a library"));

    const auto in = input.getFullPathName();
    const auto out = path ("out.wav");
    const struct
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        { { path ("missing.wav"), out }, 1, "not found" },
        { { path ("notaudio.wav"), out }, 1, "cannot read" },
        { { path ("three.wav"), out }, 1, "mono and stereo" },
        { { in, out, "--set", "colour=blue" }, 1, "unknown parameter" },
        { { in, out, "--set", "attack=fast" }, 1, "bad value" },
        { { in, out, "--set", "attack=7" }, 1, "outside" },
        { { in, out, "--plugin", path ("Broken.vst3") }, 1, "no VST3 plug-in" },
        { { in, out, "--plugin", path ("Missing.vst3") }, 1, "not found" },
        { { in, out, "--state", path ("notstate.state") }, 1, "not a state" },
        { { in, out, "--midi", path ("notmidi.mid") }, 1, "not a standard MIDI file" },
        { { in, out, "--hold", "3:1" }, 2, "ends before" },
        { { in, out, "--hold", "soon" }, 2, "START:END" },
        { { in, out, "--block-size", "0" }, 2, "--block-size" },
        { { in, out, "--tail", "-1" }, 2, "--tail" },
        { { in, out, "--frobnicate" }, 2, "unknown option" },
        { { in, out, "--set" }, 2, "needs a value" },
        { { in, path ("out.mp3") }, 2, "cannot write" },
        { { in, in }, 2, "overwrite" },
    };

    const auto before = filesInFolder();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runTool (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains ("error:") && run.output.contains (c.message)) << run.output;
        EXPECT_EQ (filesInFolder(), before);
    }
}

TEST_F (RenderToolTest, PicturesThePluginsEditor)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display";

    const auto run = runTool ({ input.getFullPathName(), path ("out.wav"), "--editor-snapshot", path ("editor.png") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto picture = juce::ImageFileFormat::loadFrom (folder.getChildFile ("editor.png"));
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), 760);
    EXPECT_EQ (picture.getHeight(), 480);

    std::set<juce::uint32> colours;

    for (int y = 0; y < picture.getHeight(); y += 4)
        for (int x = 0; x < picture.getWidth(); x += 4)
            colours.insert (picture.getPixelAt (x, y).getARGB());

    EXPECT_GT (colours.size(), 20u) << "a painted editor, not an empty window";
}
