/*
 * Starts the tool as a child process by one of three command lines and returns its exit code with
 * everything it printed.
 */
#include "RenderToolRun.h"

namespace
{
RenderToolRun runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;

    // A command that cannot start gives the defaults: exit code -1 and no output.
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};

    // Reads to the end before waiting, since a child that fills the pipe would block until someone
    // reads it.
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), output };
}
} // namespace

RenderToolRun RenderToolRun::run (const juce::StringArray& arguments)
{
    juce::StringArray command { CALMWICK_RENDER_TOOL };
    command.addArray (arguments);
    return runCommand (command);
}

RenderToolRun RenderToolRun::runOnOwnScreen (const juce::StringArray& arguments)
{
    juce::StringArray command { "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", CALMWICK_RENDER_TOOL };
    command.addArray (arguments);
    return runCommand (command);
}

RenderToolRun RenderToolRun::runCopy (const juce::File& tool, const juce::File& home, const juce::StringArray& arguments)
{
    juce::StringArray command { "env", "HOME=" + home.getFullPathName(), tool.getFullPathName() };
    command.addArray (arguments);
    return runCommand (command);
}
