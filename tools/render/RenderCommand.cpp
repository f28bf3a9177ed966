/*
 * Turns the command line into one render and its exit code. Parsing only records the wishes and
 * settles the output names; no audio or plug-in is touched until it has succeeded. Rendering then
 * opens the input, completes the hold schedule, loads the plug-in, applies state and settings, and
 * hands a job to OfflineRenderer. Errors and warnings go to stderr, while the help and the list of
 * written files go to stdout.
 */
#include "RenderCommand.h"

#include "DemoSong.h"
#include "EditorSnapshot.h"
#include "HostedPlugin.h"
#include "OfflineRenderer.h"
#include "PluginLocation.h"
#include "ProgressBar.h"
#include "RenderInput.h"

#include <iostream>

namespace
{
// parse refuses any other option, apart from the help flags. A name added here needs a branch in
// parseOption too.
const juce::StringArray optionsWithValue { "--hold", "--midi", "--set",     "--state",           "--save-state", "--block-size",
                                           "--tail", "--plot", "--out-dir", "--editor-snapshot", "--plugin" };

const juce::StringArray writableExtensions { ".wav", ".aif", ".aiff", ".flac" };

constexpr int maximumBlockSize = 65536;
constexpr double maximumTailSeconds = 3600.0;

// A relative path starts from the current folder; an absolute one is taken as it is.
juce::File fileFromArgument (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

// Lets no sign, exponent or trailing text through, which JUCE's number readers would partly
// accept. The two index searches agree when there is one point or none: "1.5" gives 1 and 1, "44"
// gives -1 and -1, but "1.2.3" gives 1 and 3.
bool isPlainNumber (const juce::String& text, bool allowPoint)
{
    return text.isNotEmpty() && text.containsOnly (allowPoint ? "0123456789." : "0123456789")
           && text.indexOfChar ('.') == text.lastIndexOfChar ('.');
}

void printError (const juce::String& message) { std::cerr << "calmwick-render: error: " << message << std::endl; }

void printWarning (const juce::String& message) { std::cerr << "calmwick-render: warning: " << message << std::endl; }

juce::String secondsOf (juce::int64 samples, const RenderInput& input)
{
    return juce::String ((double) samples / input.getSampleRate(), 2) + " s";
}
} // namespace

int RenderCommand::run (const juce::StringArray& arguments)
{
    RenderCommand command;
    juce::String error;

    // A bad command line has its own exit code, apart from that of a render that failed.
    if (! command.parse (arguments, error))
    {
        printError (error + " (see --help)");
        return exitUsage;
    }

    if (command.helpWanted)
    {
        std::cout << getHelpText();
        return exitSuccess;
    }

    return command.render();
}

juce::String RenderCommand::getHelpText()
{
    return juce::String (R"(Usage: calmwick-render [options] [INPUT [OUTPUT]]

Renders INPUT (WAV, AIFF or FLAC; mono or stereo) through the Calmwick VST3
plug-in into OUTPUT (.wav, .aiff or .flac), by default INPUT's name with
"-calmwick" added, in the output folder. With no INPUT it renders a built-in
demo into calmwick-demo.wav and calmwick-demo.png.

Options:
  --hold START:END         hold from START to END seconds, as automation of the
                           hold parameter (repeatable)
  --midi FILE.mid          play the control changes of a standard MIDI file into
                           the plug-in (a sustain pedal is controller 64)
  --set ID=VALUE           set a parameter before rendering (repeatable). A bare
                           number is in real units: attack=0.2 is 0.2 s,
                           dryLevel=0.5 is 50%; units and names work too:
                           attack="200 ms", dryLevel=50%, mode=Latch, holdMidiCc=Off
  --state FILE             load a state saved with --save-state (before --set)
  --save-state FILE        save the plug-in's state (after --state and --set)
  --block-size N           samples per processing call (default 512)
  --tail SECONDS           render this long past the end of the input, so the
                           release is heard (default 0; 1 for the demo)
  --plot FILE.png          draw the input and output spectrograms with the hold
                           marked
  --editor-snapshot FILE.png
                           save a picture of the plug-in's editor (needs an X
                           display, e.g. xvfb-run -a -s "-screen 0 1280x1024x24")
  --out-dir DIR            folder for outputs named by default (default: here)
  --plugin BUNDLE          the VST3 bundle to load (default: the first Calmwick.vst3
                           in ../lib/vst3 from this tool's folder, ~/.vst3,
                           /usr/lib/vst3, /usr/local/lib/vst3)
  -h, --help               show this help

The plug-in holds audio at 44.1, 48, 88.2 and 96 kHz; at other rates it passes
the input through dry.
)")
        .replace ("\r\n", "\n");
}

bool RenderCommand::parse (const juce::StringArray& arguments, juce::String& error)
{
    // Set before the options are read, so that --out-dir can replace it.
    outputDirectory = juce::File::getCurrentWorkingDirectory();
    juce::StringArray positional;

    for (int index = 0; index < arguments.size(); ++index)
    {
        const auto& argument = arguments[index];

        if (argument == "-h" || argument == "--help")
        {
            // Parsing goes on, so a bad argument elsewhere is still reported instead of the help.
            helpWanted = true;
            continue;
        }

        if (! argument.startsWith ("-") || argument == "-")
        {
            positional.add (argument);
            continue;
        }

        // Cut at the first equals sign only: "--set=attack=0.2" gives the name "--set" and the
        // value "attack=0.2".
        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);

        if (! optionsWithValue.contains (name))
        {
            error = "unknown option " + name;
            return false;
        }

        juce::String value;

        // The next argument is taken whatever it looks like, even with a leading dash, and the
        // index moves past it so that it is not read again as a file or an option.
        if (argument.containsChar ('='))
            value = argument.fromFirstOccurrenceOf ("=", false, false);
        else if (index + 1 < arguments.size())
            value = arguments[++index];
        else
        {
            error = name + " needs a value";
            return false;
        }

        if (! parseOption (name, value, error))
            return false;
    }

    if (positional.size() > 2)
    {
        error = "too many files named: " + positional.joinIntoString (" ");
        return false;
    }

    if (positional.size() > 0)
        inputFile = fileFromArgument (positional[0]);

    if (positional.size() > 1)
        outputFile = fileFromArgument (positional[1]);

    // Has to wait for the whole line, because --out-dir and --plot may come after the file names.
    return resolveOutputs (error);
}

bool RenderCommand::parseOption (const juce::String& name, const juce::String& value, juce::String& error)
{
    if (name == "--hold")
    {
        const auto span = HoldSchedule::parseSpan (value, error);

        if (span.has_value())
            schedule.addSpan (*span);

        return span.has_value();
    }

    if (name == "--set")
    {
        const auto key = value.upToFirstOccurrenceOf ("=", false, false).trim();

        if (! value.containsChar ('=') || key.isEmpty())
        {
            error = "--set needs ID=VALUE, such as attack=0.2";
            return false;
        }

        // Kept as text, since reading a value needs the parameter of a plug-in that is not loaded
        // yet.
        settings.emplace_back (key, value.fromFirstOccurrenceOf ("=", false, false).trim());
        return true;
    }

    if (name == "--block-size")
    {
        blockSize = value.getIntValue();

        // The text is checked as well as the number, because getIntValue would read "512abc" as
        // 512.
        if (! isPlainNumber (value, false) || blockSize < 1 || blockSize > maximumBlockSize)
        {
            error = "--block-size needs a whole number from 1 to " + juce::String (maximumBlockSize);
            return false;
        }

        return true;
    }

    if (name == "--tail")
    {
        tailSeconds = value.getDoubleValue();

        // No lower limit is tested, since isPlainNumber already refuses a minus sign.
        if (! isPlainNumber (value, true) || *tailSeconds > maximumTailSeconds)
        {
            error = "--tail needs seconds from 0 to " + juce::String ((int) maximumTailSeconds);
            return false;
        }

        return true;
    }

    // Every option from here on names a path. The last branch stands for --plugin without checking
    // the name, so a new option without a branch of its own would end up as the bundle.
    const auto file = fileFromArgument (value);

    if (name == "--midi")
        midiFile = file;
    else if (name == "--state")
        stateFile = file;
    else if (name == "--save-state")
        saveStateFile = file;
    else if (name == "--plot")
        plotFile = file;
    else if (name == "--editor-snapshot")
        editorSnapshotFile = file;
    else if (name == "--out-dir")
        outputDirectory = file;
    else
        pluginBundle = file;

    return true;
}

// Fills in the names left open and refuses an output that cannot be written. No input file means
// the demo, here and in render.
bool RenderCommand::resolveOutputs (juce::String& error)
{
    const auto demo = inputFile == juce::File();

    if (outputFile == juce::File())
    {
        // "song.flac" becomes "song-calmwick.flac", while "song.mp3" becomes "song-calmwick.wav".
        // The demo has no input name and so no extension, which gives .wav too.
        const auto extension = writableExtensions.contains (inputFile.getFileExtension(), true) ? inputFile.getFileExtension() : ".wav";
        outputFile =
            outputDirectory.getChildFile (demo ? "calmwick-demo.wav" : inputFile.getFileNameWithoutExtension() + "-calmwick" + extension);
    }

    // The demo draws a picture unasked; a real input gets one only with --plot.
    if (demo && plotFile == juce::File())
        plotFile = outputDirectory.getChildFile ("calmwick-demo.png");

    if (! writableExtensions.contains (outputFile.getFileExtension(), true))
    {
        error = "cannot write " + outputFile.getFileName() + ": name the output .wav, .aiff or .flac";
        return false;
    }

    // Only an output named by the user can meet this, as a default name has "-calmwick" added.
    if (outputFile == inputFile)
    {
        error = "the output would overwrite the input " + inputFile.getFullPathName();
        return false;
    }

    return true;
}

// The order of the steps matters: each later one builds on what the earlier ones have set, and the
// first failure ends the run with exitFailure.
int RenderCommand::render()
{
    const auto demo = inputFile == juce::File();
    juce::String error;

    auto input = demo ? RenderInput::fromBuffer (DemoSong::synthesise(), DemoSong::sampleRate) : RenderInput::openFile (inputFile, error);

    if (input == nullptr)
    {
        printError (error);
        return exitFailure;
    }

    // Not an error: what can be read is still rendered, and the lengths below count only that.
    if (input->getLengthInSamples() < input->getDeclaredLength())
        printWarning (inputFile.getFullPathName() + " is shorter than its header says (" + secondsOf (input->getLengthInSamples(), *input)
                      + " of " + secondsOf (input->getDeclaredLength(), *input) + "): damaged or cut short; rendering the "
                      + secondsOf (input->getLengthInSamples(), *input) + " it holds");

    if (midiFile != juce::File() && ! schedule.addMidiFile (midiFile, error))
    {
        printError (error);
        return exitFailure;
    }

    // Comes after --hold and --midi have had their say, so the demo's own hold is used only when
    // they left the schedule empty.
    if (demo && schedule.isEmpty())
        schedule.addSpan (DemoSong::getHoldSpan());

    if (pluginBundle == juce::File())
        pluginBundle = PluginLocation::find (juce::File::getSpecialLocation (juce::File::currentExecutableFile), error);

    // When the search found nothing, load is skipped and the reason from find stays in error to be
    // printed below.
    auto plugin = pluginBundle == juce::File() ? nullptr : HostedPlugin::load (pluginBundle, error);

    if (plugin == nullptr || (stateFile != juce::File() && ! plugin->loadState (stateFile, error)))
    {
        printError (error);
        return exitFailure;
    }

    // Applied over the loaded state, in the order given, so --set changes single values of a saved
    // state.
    for (const auto& [key, value] : settings)
    {
        if (! plugin->setParameter (key, value, error))
        {
            printError (error);
            return exitFailure;
        }
    }

    // Saved before any audio runs, so the file holds the loaded state with the settings on top.
    if (saveStateFile != juce::File() && ! plugin->saveState (saveStateFile, error))
    {
        printError (error);
        return exitFailure;
    }

    if (editorSnapshotFile != juce::File() && ! EditorSnapshot::capture (plugin->getInstance(), editorSnapshotFile, error))
    {
        printError (error);
        return exitFailure;
    }

    OfflineRenderer::Job job;
    job.outputFile = outputFile;
    job.plotFile = plotFile;
    job.blockSize = blockSize;
    // An explicit "--tail 0" counts as given and overrides the demo's own tail.
    job.tailSeconds = tailSeconds.value_or (demo ? DemoSong::tailSeconds : 0.0);
    job.inputTitle = "Input: " + (demo ? juce::String ("demo chords") : inputFile.getFileName());
    job.outputTitle = "Output: " + plugin->getDescription().name + " (" + outputFile.getFileName() + ")";

    const auto renderedSeconds = (double) input->getLengthInSamples() / input->getSampleRate() + job.tailSeconds;

    if (! HostedPlugin::holdsAt (input->getSampleRate()))
        printWarning ("the plug-in holds audio at 44.1, 48, 88.2 and 96 kHz; at " + juce::String (input->getSampleRate())
                      + " Hz the input passes through dry");

    // With 10 s of input and a tail of 2 s, an event at 15 s is never reached. The render goes on
    // all the same.
    if (schedule.getLastEventSeconds() > renderedSeconds)
        printWarning ("the hold schedule goes on past the end of the render (" + juce::String (renderedSeconds, 2)
                      + " s); --tail renders longer");

    ProgressBar progress;
    // Holds progress by reference, which is enough because the callback is called only while
    // render runs.
    job.onProgress = [&progress] (double fraction) { progress.update (fraction); };
    const auto result = OfflineRenderer::render (*plugin, *input, schedule, job, error);
    // Called before the result is looked at, so that an error message starts on a line of its own
    // after the bar.
    progress.finish();

    if (! result.has_value())
    {
        printError (error);
        return exitFailure;
    }

    // 60 s of audio in 0.5 s is 120x; drawing time is left out. The lower bound avoids dividing by
    // zero when the clock shows no time passed.
    const auto speed = result->audioSeconds / juce::jmax (1.0e-6, result->renderSeconds);
    std::cout << "Wrote " << outputFile.getFullPathName() << " (" << juce::String (result->audioSeconds, 2) << " s of audio rendered in "
              << juce::String (result->renderSeconds, 3) << " s: " << juce::roundToInt (speed) << "x real time)" << std::endl;

    if (plotFile != juce::File())
        std::cout << "Wrote " << plotFile.getFullPathName() << " (drawn in " << juce::String (result->pictureSeconds, 3) << " s)"
                  << std::endl;

    if (editorSnapshotFile != juce::File())
        std::cout << "Wrote " << editorSnapshotFile.getFullPathName() << std::endl;

    if (saveStateFile != juce::File())
        std::cout << "Wrote " << saveStateFile.getFullPathName() << std::endl;

    return exitSuccess;
}
