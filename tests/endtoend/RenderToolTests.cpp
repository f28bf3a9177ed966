#include "HostedPlugin.h"
#include "RenderInput.h"
#include "RenderToolRun.h"
#include "plugin/StateXml.h"
#include "support/LargeStates.h"
#include "support/LinearTime.h"
#include "support/NestedStates.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

namespace
{
RenderToolRun runTool (const juce::StringArray& arguments) { return RenderToolRun::run (arguments); }

// A 440 Hz sine at half scale, the same in each channel. Its RMS is about 0.35, which is why the
// hold tests can ask for more than 0.1. The length is rounded, since a product such as 0.1 * 48000
// need not come out as a whole number.
juce::AudioBuffer<float> sine (int numChannels, double sampleRate, double seconds)
{
    juce::AudioBuffer<float> audio (numChannels, (int) std::lround (seconds * sampleRate));

    for (int channel = 0; channel < numChannels; ++channel)
        for (int sample = 0; sample < audio.getNumSamples(); ++sample)
            audio.setSample (channel, sample, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * sample / sampleRate));

    return audio;
}

// In the format its extension names.
void writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample = 24)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    // The assertions return from this helper only: the calling test goes on, with the failure
    // recorded.
    ASSERT_NE (format, nullptr);
    // An existing file would be opened at its end and not emptied, so each call needs a name not
    // used before.
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    // The writer takes over the stream and completes the file's header when it is destroyed on
    // return, so the file is whole once this function ends and not earlier.
    const auto writer = format->createWriterFor (stream,
                                                 juce::AudioFormatWriterOptions()
                                                     .withSampleRate (sampleRate)
                                                     .withNumChannels (audio.getNumChannels())
                                                     .withBitsPerSample (bitsPerSample));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

// A file no format can read gives no samples and a rate of 0, so the caller's checks on length or
// rate fail instead of the read.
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

// Takes pairs of a time in seconds and a controller value. A press at 0.25 s lands on tick 480, a
// release at 0.5 s on tick 960.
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

// A file that cannot be loaded gives an empty block.
juce::MemoryBlock readBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Where the first chunk or block of this name starts.
size_t offsetOf (const juce::MemoryBlock& bytes, const char* name)
{
    // A plain byte search, so the first match counts wherever it lies. A name that does not occur
    // gives the size of the block, one past its last byte.
    const auto* begin = static_cast<const char*> (bytes.getData());
    return (size_t) (std::search (begin, begin + bytes.getSize(), name, name + std::strlen (name)) - begin);
}

// For WAV chunks and the length field of a JUCE state. The type of value decides how many bytes
// are overwritten, hence the casts at the calls: a uint16 changes 2 bytes and leaves its
// neighbours alone, a uint64 changes 8.
template <typename Integer>
void putLittleEndian (juce::MemoryBlock& bytes, size_t offset, Integer value)
{
    value = juce::ByteOrder::swapIfBigEndian (value);
    bytes.copyFrom (&value, (int) offset, sizeof (value));
}

// For AIFF, FLAC and MIDI, which store their numbers with the high byte first.
void putBigEndian (juce::MemoryBlock& bytes, size_t offset, juce::uint32 value)
{
    value = juce::ByteOrder::swapIfLittleEndian (value);
    bytes.copyFrom (&value, (int) offset, sizeof (value));
}

// The highest magnitude over every channel from the first time up to the second, which must both
// lie within the audio. JUCE takes a start and a length, so 0.6 s to 1.0 s at 48 kHz is about
// 19200 samples from 28800.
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
        // An unused name is chosen, so tests running at the same time do not share or delete each
        // other's files.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("calmwick-render-test", "");
        ASSERT_TRUE (folder.createDirectory());
        input = folder.getChildFile ("input.wav");
        writeAudioFile (input, sine (1, 48000.0, 1.0), 48000.0);
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    // Collects bare names from every level, folders included. Comparing two such sets shows a file
    // that appeared or vanished, but not one whose contents changed.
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
    // 6.4 + 2.5 + 1.0 = 9.9 s, or 475200 frames.
    EXPECT_EQ (demo.samples.getNumSamples(), (int) std::lround (9.9 * 48000.0));
    EXPECT_GT (demo.samples.getMagnitude (0, demo.samples.getNumSamples()), 0.1f);

    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (png).isValid());
}

TEST_F (RenderToolTest, RendersAFileWithHoldSpansATailAndAPicture)
{
    // With the dry level at 0 the output carries only the held layer, so silence or sound in it
    // shows directly when the hold is on. The 5 ms release lets the layer end well before the last
    // window begins at 0.7 s.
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
    // One second of input and half a second of tail: 72000 frames.
    EXPECT_EQ (held.samples.getNumSamples(), (int) std::lround (1.5 * 48000.0));

    // The windows keep clear of the hold's edges at 0.2 s and 0.6 s. This one stops 10 ms before
    // the press, the next runs from 0.3 s to 0.55 s inside the hold, and the last starts 100 ms
    // after the release.
    EXPECT_LT (peakBetween (held, 0.0, 0.19), 1.0e-4f);
    EXPECT_GT (held.samples.getRMSLevel (0, (int) (0.3 * 48000.0), (int) (0.25 * 48000.0)), 0.1f);
    EXPECT_LT (peakBetween (held, 0.7, 1.5), 1.0e-3f) << "the hold ends at 0.6 s";
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (folder.getChildFile ("held.png")).isValid());
}

TEST_F (RenderToolTest, AMidiPedalDrivesTheHold)
{
    // The pedal goes down at 0.25 s and up at 0.5 s. No tail is asked for, so the render ends with
    // the input at 1.0 s, where the last window below ends too.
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
    // The first run sets two parameters and saves them.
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
    // This run has no --set, so the values in second.state can only have come through first.state.
    ASSERT_EQ (runTool ({ input.getFullPathName(), path ("b.wav"), "--state", path ("first.state"), "--save-state", path ("second.state") })
                   .exitCode,
               0);

    // The second state is loaded into a plug-in hosted by this test, so the tool's own word is not
    // taken for what it saved. The values are compared as the plug-in prints them: 1.5 s reads
    // back as 1.50 s.
    juce::String error;
    auto plugin = HostedPlugin::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->loadState (folder.getChildFile ("second.state"), error)) << error;
    EXPECT_EQ (plugin->findParameter ("attack")->getCurrentValueAsText(), "1.50 s");
    EXPECT_EQ (plugin->findParameter ("mode")->getCurrentValueAsText(), "Latch");
}

TEST_F (RenderToolTest, WarnsAndPassesDryAtAnUnsupportedRate)
{
    // The hold asked for below covers most of the file, so a plug-in that processed at this rate
    // would change the audio and fail the comparison.
    const auto original = sine (2, 22050.0, 0.5);
    writeAudioFile (folder.getChildFile ("slow.wav"), original, 22050.0);

    const auto run = runTool ({ path ("slow.wav"), path ("slow-out.wav"), "--hold", "0.1:0.5" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("warning")) << run.output;

    auto rendered = readAudio (folder.getChildFile ("slow-out.wav"));
    // The subtraction below reads as many samples as the original has, so a shorter render must
    // stop the test here.
    ASSERT_EQ (rendered.samples.getNumSamples(), original.getNumSamples());

    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::subtract (rendered.samples.getWritePointer (channel),
                                               original.getReadPointer (channel),
                                               original.getNumSamples());

    // The float original was rounded to 24 bits in the input file, so the difference is not
    // exactly zero. One step at that depth is about 1.2e-7, well below this bound.
    EXPECT_LT (rendered.samples.getMagnitude (0, original.getNumSamples()), 1.0e-5f);
}

TEST_F (RenderToolTest, RefusesBadInvocationsWithoutWritingAnything)
{
    // These files have the right extensions and the wrong contents, so they can only be refused
    // after being opened.
    ASSERT_TRUE (folder.getChildFile ("notaudio.wav").replaceWithText ("not audio"));
    ASSERT_TRUE (folder.getChildFile ("notmidi.mid").replaceWithText ("not midi"));
    ASSERT_TRUE (folder.getChildFile ("notstate.state").replaceWithText ("not a state"));
    writeAudioFile (folder.getChildFile ("three.wav"), sine (3, 48000.0, 0.1), 48000.0);

    // The folders are those of a real bundle, so the refusal has to come from the library inside
    // and not from a missing path. Creating the file also creates the folders above it.
    const auto broken = folder.getChildFile ("Broken.vst3/Contents/x86_64-linux/Broken.so");
    ASSERT_TRUE (broken.create());
    ASSERT_TRUE (broken.replaceWithText ("not a library"));

    const auto in = input.getFullPathName();
    const auto out = path ("out.wav");
    const struct
    {
        // Similar rows reach different refusals: attack=fast does not parse as a value, while
        // attack=7 parses and lies out of range. In the last row the output is the input itself,
        // which the tool must not write over.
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

    // Taken once the bad files exist, so any later difference is something the tool left behind or
    // removed.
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

TEST_F (RenderToolTest, ReadsDamagedFilesForWhatTheyHold)
{
    // Half a second of stereo at 24 bits: 24000 frames of 6 bytes.
    const auto audio = sine (2, 48000.0, 0.5);

    // One good file for each format, from the same audio. The cases damage copies in memory, so
    // these stay whole throughout.
    for (const auto* name : { "good.wav", "good.aiff", "good.flac" })
        writeAudioFile (folder.getChildFile (name), audio, 48000.0);

    writeMidiFile (folder.getChildFile ("good.mid"), { { 0.25, 127 }, { 0.5, 0 } });
    // The tool writes the good state itself, so the damaged states below start from one it would
    // accept.
    ASSERT_EQ (runTool ({ input.getFullPathName(), path ("state.wav"), "--save-state", path ("good.state") }).exitCode, 0);

    // FLAC codes its frames one by one, so a file's first two frames end where a file of
    // just their audio ends: cut a little after that, only those two decode.
    const auto flac = readBytes (folder.getChildFile ("good.flac"));
    // The first block size in STREAMINFO: 4 bytes of signature and 4 of block header come before
    // it, high byte first. Bytes 0x10 and 0x00 would give 4096. Without the casts a byte above
    // 0x7f could turn negative and spoil the sum.
    const auto flacFrame = (juce::uint8) flac[8] << 8 | (juce::uint8) flac[9];
    juce::AudioBuffer<float> firstFrames (2, 2 * flacFrame);

    for (int channel = 0; channel < 2; ++channel)
        firstFrames.copyFrom (channel, 0, audio, channel, 0, 2 * flacFrame);

    writeAudioFile (folder.getChildFile ("first-frames.flac"), firstFrames, 48000.0);
    // Only read once the helper has returned, because the file is complete only then. The size
    // serves as an offset into good.flac.
    const auto firstFlacFramesEnd = (size_t) folder.getChildFile ("first-frames.flac").getSize();

    const struct
    {
        const char* damage;
        const char* good;
        // Changes the bytes in memory before they are written to the damaged file. A
        // std::function, since one of the cases captures local values.
        std::function<void (juce::MemoryBlock&)> apply;
        const char* option; // how the tool is given the file: as the input, or --midi or --state
        int exitCode;
        const char* message; // for a render, the warning; none when the file is whole
        // The length expected of the render. It is not looked at when the exit code is not 0, so
        // those rows give 0.
        int frames;
    } cases[] = {
        { "WAV data size far past the end",
          "good.wav",
          [] (auto& bytes) { putLittleEndian (bytes, offsetOf (bytes, "data") + 4, 0xfffffff0u); },
          nullptr,
          0,
          "shorter than its header says",
          24000 },
        { "WAV cut off mid-frame",
          "good.wav",
          [] (auto& bytes) { bytes.setSize (offsetOf (bytes, "data") + 8 + 10000 * 6 + 3); },
          nullptr,
          0,
          "shorter than its header says",
          10000 },
        { "RF64 whose audio runs 2^62 bytes past the end, with no format chunk",
          "good.wav",
          [] (auto& bytes)
          {
              // RF64 gives the audio's size in a ds64 chunk: its RIFF size, data size, frame count
              // and an empty table. Read as anything but WAV, the missing audio would be searched.
              juce::MemoryBlock ds64 (8 + 28, true);
              // The block starts zeroed, so only three fields are written. The data size goes at
              // byte 16, after 8 bytes of chunk header and the 8-byte RIFF size; the RIFF size,
              // the frame count and the table length stay 0.
              ds64.copyFrom ("ds64", 0, 4);
              putLittleEndian (ds64, 4, (juce::uint32) 28);
              putLittleEndian (ds64, 16, (juce::uint64) 1 << 62);
              // Byte 12 is just past RIFF, its size and WAVE, which makes ds64 the first chunk.
              bytes.insert (ds64.getData(), ds64.getSize(), 12);
              bytes.copyFrom ("RF64", 0, 4);
              // In RF64 a 32-bit size of all ones sends the reader to the ds64 chunk for the real
              // one. The data chunk gets the same mark below.
              putLittleEndian (bytes, 4, 0xffffffffu);
              // Changes the last character of the chunk's name, so that a reader looking for the
              // format chunk finds none.
              bytes[offsetOf (bytes, "fmt ") + 3] = '(';
              putLittleEndian (bytes, offsetOf (bytes, "data") + 4, 0xffffffffu);
          },
          nullptr,
          1,
          "cannot read",
          0 },
        { "WAV cut off after its header",
          "good.wav",
          [] (auto& bytes) { bytes.setSize (offsetOf (bytes, "data") + 8); },
          nullptr,
          1,
          "holds no readable audio",
          0 },
        { "WAV with zero channels",
          "good.wav",
          [] (auto& bytes) { putLittleEndian (bytes, offsetOf (bytes, "fmt ") + 10, (juce::uint16) 0); },
          nullptr,
          1,
          "cannot read",
          0 },
        { "WAV at zero hertz",
          "good.wav",
          [] (auto& bytes) { putLittleEndian (bytes, offsetOf (bytes, "fmt ") + 12, (juce::uint32) 0); },
          nullptr,
          1,
          "cannot read",
          0 },
        { "WAV declaring 300 channels with a stereo channel mask",
          "good.wav",
          [] (auto& bytes)
          {
              // The extensible form of the format chunk: the extension's size, valid bits, channel mask and PCM's GUID.
              const juce::uint8 extension[] = {
                  22, 0, 24, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71
              };
              const auto format = offsetOf (bytes, "fmt ");
              // The 24 extra bytes go after the chunk's 8-byte header and its 16 bytes of plain
              // fields, which is why its size becomes 16 + 24 = 40 on the next line.
              bytes.insert (extension, sizeof (extension), format + 8 + 16);
              putLittleEndian (bytes, format + 4, (juce::uint32) 40);
              // The format tag of the extensible form, without which the added bytes would not be
              // read as an extension.
              putLittleEndian (bytes, format + 8, (juce::uint16) 0xfffe);
              putLittleEndian (bytes, format + 10, (juce::uint16) 300);
              // The RIFF size leaves out its own 8 bytes of name and size. It is set last, because
              // it depends on the bytes inserted above.
              putLittleEndian (bytes, 4, (juce::uint32) bytes.getSize() - 8);
          },
          nullptr,
          1,
          "only mono and stereo",
          0 },
        { "WAV whose cue points run past the end of the file",
          "good.wav",
          [] (auto& bytes)
          {
              // The length is passed because the text contains a zero byte. The chunk goes in
              // before the audio, so a reader meets it first.
              bytes.insert ("cue \xf0\xff\xff\x00INFO", 12, offsetOf (bytes, "data"));
              putLittleEndian (bytes, 4, (juce::uint32) bytes.getSize() - 8);
          },
          nullptr,
          1,
          "runs past the end of the file",
          0 },
        { "WAV whose list of labels after its audio runs past the end of the file",
          "good.wav",
          [] (auto& bytes)
          {
              // The literal is broken before adtl because a hex escape takes in every hex digit
              // that follows, and the a would become part of \x7f. The length of 28 is given since
              // the text holds zero bytes.
              bytes.append ("LIST\x00\xff\xff\x7f"
                            "adtllabl\x08\0\0\0\1\0\0\0ab\0\0",
                            28);
              putLittleEndian (bytes, 4, (juce::uint32) bytes.getSize() - 8);
          },
          nullptr,
          1,
          "runs past the end of the file",
          0 },
        { "WAV whole, with a chunk after its audio",
          "good.wav",
          [] (auto& bytes)
          {
              // Unlike the list in the case above, this one declares exactly the 4 bytes it holds,
              // so the file is whole and must render without a warning.
              bytes.append ("LIST\4\0\0\0INFO", 12);
              putLittleEndian (bytes, 4, (juce::uint32) bytes.getSize() - 8);
          },
          nullptr,
          0,
          nullptr,
          24000 },
        { "WAV whose axml chunk nests elements a million levels deep",
          "good.wav",
          [] (auto& bytes)
          {
              auto xml = NestedStates::elementsNested (1'000'000);
              // RIFF chunks take up an even number of bytes. The size is rounded up to one, 7 to 8
              // and 8 to 8, and a space fills the gap, which XML allows after the last element.
              xml.resize ((xml.size() + 1) & ~(size_t) 1, ' ');
              juce::MemoryOutputStream chunk;
              chunk.write ("axml", 4);
              // writeInt stores the low byte first, as RIFF wants it.
              chunk.writeInt ((int) xml.size());
              chunk.write (xml.data(), xml.size());
              // Placed before the audio, so the reader has to get past the chunk to reach it. The
              // audio is untouched, so all 24000 frames are expected and no warning.
              bytes.insert (chunk.getData(), chunk.getDataSize(), offsetOf (bytes, "data"));
              putLittleEndian (bytes, 4, (juce::uint32) bytes.getSize() - 8);
          },
          nullptr,
          0,
          nullptr,
          24000 },
        { "AIFF cut off mid-frame",
          "good.aiff",
          [] (auto& bytes) { bytes.setSize (offsetOf (bytes, "SSND") + 16 + 10000 * 6 + 3); },
          nullptr,
          0,
          "shorter than its header says",
          10000 },
        { "AIFF whose sound data would start before the file",
          "good.aiff",
          [] (auto& bytes) { putBigEndian (bytes, offsetOf (bytes, "SSND") + 8, 0xffffff00u); },
          nullptr,
          1,
          "holds no readable audio",
          0 },
        { "AIFF of 2-bit samples, its sound data first",
          "good.aiff",
          [] (auto& bytes)
          {
              // JUCE bounds the length by the sound data only when it knows the frame size by then.
              const auto common = offsetOf (bytes, "COMM");
              // An 8-byte header and the 18 bytes of the common chunk. It is copied before its
              // removal and then appended, so the sound data now comes first while the length of
              // the file stays the same.
              juce::MemoryBlock chunk (juce::addBytesToPointer (bytes.getData(), common), 8 + 18);
              bytes.removeSection (common, chunk.getSize());
              // Bytes 14 and 15 hold the sample size, after the header, 2 bytes of channel count
              // and 4 of frame count.
              chunk[14] = 0;
              chunk[15] = 2;
              bytes.append (chunk.getData(), chunk.getSize());
          },
          nullptr,
          1,
          "2-bit samples",
          0 },
        { "FLAC length far past the end",
          "good.flac",
          [] (auto& bytes)
          {
              // The frame count has 36 bits: the low half of byte 21 and the four bytes after it.
              // The OR fills only that half, since the upper one belongs to the sample size, and
              // the count becomes 2^36 - 1.
              bytes[21] |= 0x0f;
              putBigEndian (bytes, 22, 0xffffffffu);
          },
          nullptr,
          0,
          "shorter than its header says",
          24000 },
        { "FLAC with a second STREAMINFO block claiming a day",
          "good.flac",
          [] (auto& bytes)
          {
              // A copy of the first block, its 4-byte header and 34 bytes of data. The copy starts
              // at byte 4 of the file, so the frame count found at 21 and 22 in the case above
              // lies at 17 and 18 here.
              juce::MemoryBlock second (juce::addBytesToPointer (bytes.getData(), 4), 38);
              second[17] |= 0x0f;
              putBigEndian (second, 18, 0xffffffffu);
              // 4 + 38 = 42 is where the first block ends, so the copy follows it directly and the
              // first still gives the true length.
              bytes.insert (second.getData(), second.getSize(), 42);
          },
          nullptr,
          0,
          "shorter than its header says",
          24000 },
        { "FLAC cut off mid-frame",
          "good.flac",
          [&] (auto& bytes) { bytes.setSize (firstFlacFramesEnd + 10); },
          nullptr,
          0,
          "shorter than its header says",
          2 * flacFrame },
        { "MIDI track running past the end of the file",
          "good.mid",
          [] (auto& bytes) { putBigEndian (bytes, offsetOf (bytes, "MTrk") + 4, 4096); },
          "--midi",
          1,
          "not a standard MIDI file",
          0 },
        { "MIDI file whose time division is zero",
          "good.mid",
          [] (auto& bytes) { bytes[12] = bytes[13] = 0; },
          "--midi",
          1,
          "time division is zero",
          0 },
        { "MIDI file in SMPTE time with zero ticks a frame",
          "good.mid",
          [] (auto& bytes)
          {
              // A set top bit selects SMPTE time. As a signed byte 0xe7 is -25, meaning 25 frames
              // a second, and the byte after it gives the ticks in each frame.
              bytes[12] = (char) 0xe7;
              bytes[13] = 0;
          },
          "--midi",
          1,
          "time division is zero",
          0 },
        { "state cut short",
          "good.state",
          [] (auto& bytes) { bytes.setSize (bytes.getSize() / 2); },
          "--state",
          1,
          "not a state saved",
          0 },
        { "state ending in the middle of a character",
          "good.state",
          [] (auto& bytes) { bytes[offsetOf (bytes, "</VST3PluginState>") + 17] = (char) 0xca; },
          "--state",
          1,
          "not a state saved",
          0 },
        { "state whose component claims more bytes than its text holds",
          "good.state",
          [] (auto& bytes)
          {
              // 12 is the length of the tag, so the digits land at the start of its text. JUCE's
              // base64 form begins with a byte count, which these digits turn into an enormous
              // one.
              bytes.insert ("99999999999999999", 17, offsetOf (bytes, "<IComponent>") + 12);
              // The state keeps the length of its text at byte 4. Without this update the text
              // would be read short by the inserted characters, and the state would be refused for
              // that instead.
              putLittleEndian (bytes, 4, (juce::uint32) bytes.getSize() - 8);
          },
          "--state",
          1,
          "not a state saved",
          0 },
        { "state whose JUCE data claims more than the state holds",
          "good.state",
          [] (auto& bytes)
          {
              const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
              auto* element = xml->getChildByName ("IComponent");
              juce::MemoryBlock component;
              component.fromBase64Encoding (element->getAllSubText());
              // Overwrites the 8-byte size that stands just before the last 15 bytes with 2^40.
              putLittleEndian (component, component.getSize() - 15 - 8, (juce::uint64) 1 << 40);
              // The altered component is encoded anew and the whole state rebuilt, so the XML, the
              // base64 text and the outer length all agree and only the inner size is wrong.
              element->deleteAllTextElements();
              element->addTextElement (component.toBase64Encoding());
              bytes.reset();
              juce::AudioProcessor::copyXmlToBinary (*xml, bytes);
          },
          "--state",
          1,
          "not a state saved",
          0 },
        { "state nesting elements a million levels deep",
          "good.state",
          [] (auto& bytes)
          {
              // Replaces the whole state with a block built around the nested XML. In the WAV case
              // such nesting sits beside good audio and is no obstacle; here it is the state
              // itself and must be refused.
              const auto block = NestedStates::stateBlock (NestedStates::elementsNested (1'000'000));
              bytes.replaceAll (block.data(), block.size());
          },
          "--state",
          1,
          "not a state saved",
          0 },
        { "state with a processing instruction inside",
          "good.state",
          [] (auto& bytes)
          {
              // Puts a processing instruction and loose text before the component element, where
              // the state otherwise has only elements. The length is then corrected, so that
              // nothing else is wrong with it.
              bytes.insert ("<?x?>text", 9, offsetOf (bytes, "<IComponent>"));
              putLittleEndian (bytes, 4, (juce::uint32) bytes.getSize() - 8);
          },
          "--state",
          1,
          "not a state saved",
          0 },
    };

    const auto output = folder.getChildFile ("out.wav");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.damage);
        // Read again for each case, so that one case's damage does not carry over into the next.
        auto bytes = readBytes (folder.getChildFile (c.good));
        c.apply (bytes);
        // Keeps the extension of the good file. The name is the same for every case of a format,
        // and each case replaces what the last one wrote.
        const auto damaged = folder.getChildFile ("damaged" + folder.getChildFile (c.good).getFileExtension());
        ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));
        // Succeeds when there is no such file, as on the first pass. Without it a render left by
        // an earlier case could be taken for this one's.
        ASSERT_TRUE (output.deleteFile());
        // Listed after the damaged file is written and the old output is gone, so a refused run
        // must leave exactly these names.
        const auto before = filesInFolder();

        // A damaged audio file is the input itself. A damaged MIDI file or state goes with the
        // good input, so that it alone can be the reason for a refusal.
        const auto run =
            runTool (c.option == nullptr
                         ? juce::StringArray { damaged.getFullPathName(), output.getFullPathName() }
                         : juce::StringArray { input.getFullPathName(), output.getFullPathName(), c.option, damaged.getFullPathName() });
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;

        if (c.exitCode != 0)
        {
            EXPECT_TRUE (run.output.contains ("error:") && run.output.contains (c.message)) << run.output;
            EXPECT_EQ (filesInFolder(), before);
            // A refused run has no output to measure.
            continue;
        }

        // Checks both ways: a damaged file must bring a warning and a whole one must not.
        EXPECT_EQ (run.output.contains ("warning:"), c.message != nullptr) << run.output;
        EXPECT_TRUE (c.message == nullptr || run.output.contains (c.message)) << run.output;
        // The WAV cut after 10000 * 6 + 3 bytes of audio must give 10000 frames: the three bytes
        // left over are half a frame and are dropped.
        EXPECT_EQ (readAudio (output).samples.getNumSamples(), c.frames);
    }
}

TEST_F (RenderToolTest, AnInterruptedRecordingGivesItsSecondOfAudioAndTheTail)
{
    // One second of 16-bit stereo, 192 kB, whose data chunk still declares almost 4 GB.
    const auto recording = folder.getChildFile ("interrupted.wav");
    writeAudioFile (recording, sine (2, 48000.0, 1.0), 48000.0, 16);
    auto bytes = readBytes (recording);
    // At 4 bytes a frame this claims 1073741820 frames, which at 48 kHz is the 22369.62 s expected
    // in the warning below.
    putLittleEndian (bytes, offsetOf (bytes, "data") + 4, 4294967280u);
    ASSERT_TRUE (recording.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto run = runTool ({ recording.getFullPathName(), path ("out.wav"), "--tail", "0.5" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::StringArray lines;
    lines.addLines (run.output);
    // Counted by line, so the same warning printed twice would fail.
    const auto warnings = std::count_if (lines.begin(), lines.end(), [] (const auto& line) { return line.contains ("warning:"); });
    EXPECT_EQ (warnings, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("shorter than its header says (1.00 s of 22369.62 s)")) << run.output;
    // 48000 frames of real audio and 24000 of tail. The tail follows what was read, not the
    // declared length.
    EXPECT_EQ (readAudio (folder.getChildFile ("out.wav")).samples.getNumSamples(), 72000);
}

TEST_F (RenderToolTest, ItsManualPageNamesEveryOption)
{
    const auto help = runTool ({ "--help" }).output;
    const auto manual = juce::File (CALMWICK_SOURCE_DIR).getChildFile ("packaging/calmwick-render.1").loadFileAsString();
    ASSERT_TRUE (manual.isNotEmpty());

    juce::StringArray words;
    // Splitting at brackets, commas and equals signs as well as spaces leaves each option as a
    // bare word, even where the usage line wraps it in brackets.
    words.addTokens (help, " \n,=[]()", "");
    int options = 0;

    for (const auto& word : words)
    {
        if (! word.startsWith ("--"))
            continue;

        // Counts each mention, so an option named twice in the help counts twice.
        ++options;
        // The manual writes each hyphen as roff's \-, so that it prints as one.
        EXPECT_TRUE (manual.contains (word.replace ("-", "\\-"))) << word;
    }

    // Without a lower bound, a help text that came out empty would pass with nothing compared.
    EXPECT_GE (options, 13);
}

TEST_F (RenderToolTest, LooksForThePluginBesideItselfThenWhereHostsLook)
{
    const juce::File installed ("/usr/lib/vst3/Calmwick.vst3"), local ("/usr/local/lib/vst3/Calmwick.vst3");

    // The tool looks in these two system folders as well, so the run expected to find nothing
    // would fail on such a machine.
    if (installed.exists() || local.exists())
        GTEST_SKIP() << "Calmwick is installed on this machine, so the tool would always find it";

    // A copy of the tool in a prefix of its own, and a home folder of its own.
    const auto prefix = folder.getChildFile ("prefix");
    // In a bin folder, so that lib/vst3 in the same prefix is the place beside it.
    const auto tool = prefix.getChildFile ("bin/calmwick-render");
    const auto home = folder.getChildFile ("home");
    ASSERT_TRUE (tool.getParentDirectory().createDirectory() && home.createDirectory());
    ASSERT_TRUE (juce::File (CALMWICK_RENDER_TOOL).copyFileTo (tool) && tool.setExecutePermission (true));
    const juce::File built (CALMWICK_DEFAULT_PLUGIN);

    // Run before any link is made: the tool must fail and name all four places it tried.
    const auto none = RenderToolRun::runCopy (tool, home, { "--out-dir", path ("out") });
    EXPECT_EQ (none.exitCode, 1) << none.output;

    for (const auto& place :
         { prefix.getChildFile ("lib/vst3/Calmwick.vst3"), home.getChildFile (".vst3/Calmwick.vst3"), installed, local })
        EXPECT_TRUE (none.output.contains (place.getFullPathName())) << none.output;

    EXPECT_FALSE (folder.getChildFile ("out").exists());

    // Found beside it as installed, or in the user's ~/.vst3.
    for (const auto& place : { prefix.getChildFile ("lib/vst3/Calmwick.vst3"), home.getChildFile (".vst3/Calmwick.vst3") })
    {
        SCOPED_TRACE (place.getFullPathName());
        // A link at the expected place that points to the built bundle, in place of a copy.
        ASSERT_TRUE (place.getParentDirectory().createDirectory() && built.createSymbolicLink (place, true));
        const auto found = RenderToolRun::runCopy (tool, home, { "--out-dir", path ("out") });
        EXPECT_EQ (found.exitCode, 0) << found.output;
        EXPECT_TRUE (folder.getChildFile ("out/calmwick-demo.wav").existsAsFile());
        // Removes the link and not the bundle it points to. The second pass can then find the
        // plug-in only in the home folder, and its demo file cannot be one left by the first.
        ASSERT_TRUE (place.deleteFile() && folder.getChildFile ("out").deleteRecursively());
    }
}

TEST_F (RenderToolTest, PicturesThePluginsEditor)
{
    // The picture needs a screen, and one of its own also lets the test run on a machine without a
    // display.
    const auto run =
        RenderToolRun::runOnOwnScreen ({ input.getFullPathName(), path ("out.wav"), "--editor-snapshot", path ("editor.png") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto picture = juce::ImageFileFormat::loadFrom (folder.getChildFile ("editor.png"));
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), 760);
    EXPECT_EQ (picture.getHeight(), 480);

    std::set<juce::uint32> colours;

    // Every fourth pixel each way is enough to tell: 190 * 120 = 22800 samples of the picture.
    for (int y = 0; y < picture.getHeight(); y += 4)
        for (int x = 0; x < picture.getWidth(); x += 4)
            colours.insert (picture.getPixelAt (x, y).getARGB());

    // A window filled with one flat colour would give a single entry in the set.
    EXPECT_GT (colours.size(), 20u) << "a painted editor, not an empty window";
}

TEST (RenderTool, ReadsWavMetadataOfAnyShapeInTimeLinearInItsSize)
{
    // A WAV whose iXML chunk names a project first, then holds one of the shapes: the audio reads
    // whatever its size, the metadata only from a chunk of at most 1 MB (patches/juce/0013).
    constexpr std::size_t longestMetadata = 1 << 20;
    const juce::TemporaryFile wav (".wav");

    for (const auto shape : LargeStates::allShapes)
    {
        SCOPED_TRACE (LargeStates::nameOf (shape));
        std::vector<LinearTime::Row> rows;

        for (const std::size_t bytes : { 256'000u, 512'000u, 1'000'000u, 2'000'000u, 4'000'000u })
        {
            SCOPED_TRACE (bytes);
            const auto ixml = LargeStates::document (shape, bytes, "BWFXML", "<ASWG><project>Calmwick</project></ASWG>");
            const auto file = LargeStates::wavWithIxml (ixml);
            ASSERT_TRUE (wav.getFile().replaceWithData (file.data(), file.size()));
            std::unique_ptr<RenderInput> input;
            juce::String error;

            // JUCE keeps each attribute name it has read until it collects the unused ones: each
            // read starts without them, as a file opened once does.
            const auto openOnce = [&]
            {
                input.reset();
                juce::StringPool::getGlobalPool().garbageCollect();
                input = RenderInput::openFile (wav.getFile(), error);
            };

            rows.push_back ({ file.size(), LinearTime::secondsPerCall (openOnce) });
            ASSERT_NE (input, nullptr) << error;
            EXPECT_EQ (input->getLengthInSamples(), 4800);

            const std::unique_ptr<juce::AudioFormatReader> reader (
                juce::WavAudioFormat().createReaderFor (wav.getFile().createInputStream().release(), true));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->metadataValues.getValue ("project", {}), ixml.size() <= longestMetadata ? "Calmwick" : "");
        }

        LinearTime::expectLinear (rows);
    }
}

TEST (RenderTool, LoadsOrRefusesLargeStateFilesInTimeLinearInTheirSize)
{
    // State files whose container holds one of the shapes, refused, and containers around the
    // plug-in's block holding one: up to the longest text the reader takes they load (dryLevel
    // 0); a longer file is refused unread.
    juce::String error;
    const auto plugin = HostedPlugin::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error);
    ASSERT_NE (plugin, nullptr) << error;
    auto* dryLevel = plugin->findParameter ("dryLevel");
    const juce::TemporaryFile stateFile (".state");

    const struct
    {
        const char* holding;
        std::function<std::vector<std::uint8_t> (LargeStates::Shape, std::size_t)> make;
        std::vector<std::size_t> sizes;
    } files[] = {
        { "the container",
          [] (LargeStates::Shape shape, std::size_t bytes)
          { return NestedStates::stateBlock (LargeStates::document (shape, bytes, "VST3PluginState")); },
          { 15'000, 30'000, 60'000, 1'000'000, 2'000'000, 4'000'000 } },
        { "the plug-in's block",
          [] (LargeStates::Shape shape, std::size_t bytes)
          {
              const auto block = NestedStates::stateBlock (LargeStates::document (shape, bytes));
              return LargeStates::renderStateFile (LargeStates::componentState (block, LargeStates::bypassOff));
          },
          { 10'000, 20'000, 40'000, 1'000'000, 2'000'000 } },
    };

    for (const auto& f : files)
    {
        for (const auto shape : LargeStates::allShapes)
        {
            SCOPED_TRACE (juce::String (f.holding) + ", " + LargeStates::nameOf (shape));
            std::vector<LinearTime::Row> rows;

            for (const auto bytes : f.sizes)
            {
                SCOPED_TRACE (bytes);
                const auto file = f.make (shape, bytes);
                ASSERT_TRUE (stateFile.getFile().replaceWithData (file.data(), file.size()));
                dryLevel->setValueNotifyingHost (1.0f);
                bool loaded = false;

                rows.push_back (
                    { file.size(), LinearTime::secondsPerCall ([&] { loaded = plugin->loadState (stateFile.getFile(), error); }) });
                const auto loads = juce::String (f.holding) != "the container" && file.size() <= (std::size_t) StateXml::longestText;
                EXPECT_EQ (loaded, loads) << error;
                EXPECT_EQ (dryLevel->getValue(), loads ? 0.0f : 1.0f);
            }

            LinearTime::expectLinear (rows);
        }
    }
}
