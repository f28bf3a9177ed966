#include "plugin/CalmwickAudioProcessor.h"

#include "editor/CalmwickAudioProcessorEditor.h"
#include "plugin/StateXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

namespace
{
// These are the names juce::AudioProcessorValueTreeState gives its own nodes; children added or
// read under other names would not be matched to their parameters.
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

// Both lie above 119, the highest controller that can be assigned to hold, so neither can be
// mistaken for the hold controller.
constexpr int allNotesOffController = 123;
constexpr int allSoundOffController = 120;

juce::String levelToText (float value, int) { return juce::String (value * 100.0f, 1) + "%"; }

// A number too large or too small for a double: infinite or zero, by its exponent's sign or, with
// no exponent, by whether it has a whole part.
double outOfRangeNumber (const char* first, const char* end)
{
    // std::from_chars takes an "e" into the number only when digits follow it, so exponent[1] is
    // inside the text: a sign or a digit.
    const auto* exponent = std::find_if (first, end, [] (char c) { return c == 'e' || c == 'E'; });
    const bool large = exponent != end
                           ? exponent[1] != '-'
                           : std::any_of (first, std::find (first, exponent, '.'), [] (char c) { return c >= '1' && c <= '9'; });
    const double size = large ? std::numeric_limits<double>::infinity() : 0.0;
    // "-1e999" gives minus infinity, "1e-999" gives 0, and a long "0.000...1" without an exponent
    // gives 0 because no digit from 1 to 9 stands before the point.
    return *first == '-' ? -size : size;
}

// The number a text starts with, 0 when it has none. Read here rather than by JUCE, whose reader
// overflows an int on an exponent of ten or more digits, and which also reads "nan", no number.
double readNumber (const juce::String& text)
{
    // first, last and end all point into this copy, so it must outlive the parsing.
    const auto utf8 = text.trimStart().toStdString();
    const auto* first = utf8.data();
    const auto* last = first + utf8.size();

    // std::from_chars accepts a minus sign but not a plus.
    if (first != last && *first == '+')
        ++first;

    // Text without a number leaves this 0 untouched. An out-of-range number leaves it untouched
    // too, which is why that error is handled apart.
    double number = 0.0;
    const auto [end, error] = std::from_chars (first, last, number);

    if (error == std::errc::result_out_of_range)
        number = outOfRangeNumber (first, end);

    return std::isnan (number) ? 0.0 : number;
}

// Parsing stops at the first character that is not part of the number, so "80%" reads as 80 and
// becomes 0.8.
float textToLevel (const juce::String& text) { return (float) readNumber (text) / 100.0f; }

juce::String timeToText (float value, int)
{
    if (value < 1.0f)
        return juce::String (value * 1000.0f) + " ms";

    return juce::String (value, 2) + " s";
}

// A bare number counts as milliseconds: "250" and "250 ms" both give 0.25, while "2 s" gives 2.
float textToTime (const juce::String& text)
{
    const auto number = (float) readNumber (text);
    const auto trimmed = text.trim();
    // "ms" also ends in "s", so it has to be ruled out before the text counts as seconds.
    const bool seconds = trimmed.endsWithIgnoreCase ("s") && ! trimmed.endsWithIgnoreCase ("ms");
    return number * (seconds ? 1.0f : 0.001f);
}

juce::String controllerToText (int value, int) { return value < 0 ? juce::String ("Off") : juce::String (value); }

// Text with no leading digits reads as 0, which is controller 0 and not Off; only "Off", in any
// case, or a negative number gives a value below 0.
int textToController (const juce::String& text)
{
    if (text.trim().equalsIgnoreCase ("Off"))
        return -1;

    // atoi's reading, but strtol keeps out-of-range numbers defined.
    const auto number = std::strtol (text.toRawUTF8(), nullptr, 10);
    // Where long is wider than int, a huge number would otherwise change its value in the cast.
    return (int) juce::jlimit ((long) std::numeric_limits<int>::min(), (long) std::numeric_limits<int>::max(), number);
}

juce::AudioParameterFloatAttributes levelAttributes()
{
    return juce::AudioParameterFloatAttributes().withStringFromValueFunction (levelToText).withValueFromStringFunction (textToLevel);
}

juce::AudioParameterFloatAttributes timeAttributes()
{
    return juce::AudioParameterFloatAttributes().withStringFromValueFunction (timeToText).withValueFromStringFunction (textToTime);
}

// Host values can be anything, NaN included; casting a non-finite float to int is undefined.
int readInteger (const std::atomic<float>* value, int minimum, int maximum, int fallback) noexcept
{
    const auto raw = value->load (std::memory_order_relaxed);

    if (! std::isfinite (raw))
        return fallback;

    // Limiting comes before the cast, so the cast can't overflow. The cast drops the fraction:
    // 64.9 becomes 64.
    return (int) juce::jlimit ((float) minimum, (float) maximum, raw);
}

// A NaN compares false and so reads as off.
bool readSwitch (const std::atomic<float>* value) noexcept { return value->load (std::memory_order_relaxed) >= 0.5f; }

float readFloat (const std::atomic<float>* value) noexcept { return value->load (std::memory_order_relaxed); }

// Names the parameters that fall back to their defaults when a loaded state lacks them.
bool isMidiParameter (const juce::String& id) { return id == "holdMidiCc" || id == "holdMidiChannel" || id == "directMidiEnabled"; }

// XML allows an attribute once per element, but JUCE's parser keeps repeats: a document naming
// one twice anywhere is malformed.
bool repeatsAnAttribute (const juce::XmlElement& element)
{
    std::vector<const char*> names;

    for (const auto& attribute : element.getAttributeIterator())
        names.push_back (attribute.name.getCharPointer().getAddress());

    // Identifiers share one pooled string per name.
    std::sort (names.begin(), names.end());

    if (std::adjacent_find (names.begin(), names.end()) != names.end())
        return true;

    for (const auto* child : element.getChildIterator())
        if (repeatsAnAttribute (*child))
            return true;

    return false;
}

// The settings a document holds, as the value tree state reads them: for each parameter the last
// child naming it, with its id and its value, read here as a number so that JUCE's reader never
// sees one. Whatever else the document holds is no Calmwick's and is not kept to be saved again.
juce::ValueTree readSettings (const juce::XmlElement& document, const juce::AudioProcessorValueTreeState& parameters)
{
    std::map<juce::String, const juce::XmlElement*> lastNaming;

    for (const auto* child : document.getChildIterator())
        if (const auto id = child->getStringAttribute (idProperty); parameters.getParameter (id) != nullptr)
            lastNaming[id] = child;

    juce::ValueTree settings { parameters.state.getType() };

    for (const auto* child : document.getChildIterator())
    {
        const auto id = child->getStringAttribute (idProperty);
        const auto last = lastNaming.find (id);

        if (last == lastNaming.end() || last->second != child)
            continue;

        juce::ValueTree setting { paramType };
        setting.setProperty (idProperty, id, nullptr);

        if (child->hasAttribute (valueProperty))
            setting.setProperty (valueProperty, readNumber (child->getStringAttribute (valueProperty)), nullptr);

        settings.appendChild (setting, nullptr);
    }

    return settings;
}

// "nan" and "inf" parse as numbers but are no settings: they load as 0, and a host that set a
// parameter to one gets 0 written (JUCE cannot even format a NaN).
void zeroNonFiniteValues (juce::ValueTree& tree)
{
    for (auto child : tree)
        if (child.hasProperty (valueProperty) && ! std::isfinite ((double) child.getProperty (valueProperty)))
            child.setProperty (valueProperty, 0.0, nullptr);
}

bool hasChildWithId (const juce::ValueTree& tree, const juce::String& id)
{
    for (const auto& child : tree)
        if (child.getProperty (idProperty).toString() == id)
            return true;

    return false;
}
} // namespace

CalmwickAudioProcessor::CalmwickAudioProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    // These atomics belong to parameters and live as long as it does. Keeping the pointers spares
    // the audio thread a search by name in each block. The ids must match those in
    // createParameterLayout, as an unknown id gives null.
    holdValue = parameters.getRawParameterValue ("hold");
    modeValue = parameters.getRawParameterValue ("mode");
    effectLevelValue = parameters.getRawParameterValue ("effectLevel");
    dryLevelValue = parameters.getRawParameterValue ("dryLevel");
    attackValue = parameters.getRawParameterValue ("attack");
    releaseValue = parameters.getRawParameterValue ("release");
    holdMidiCcValue = parameters.getRawParameterValue ("holdMidiCc");
    holdMidiChannelValue = parameters.getRawParameterValue ("holdMidiChannel");
    directMidiEnabledValue = parameters.getRawParameterValue ("directMidiEnabled");

    // The timer polls for a captured controller, so that the parameter changes and host
    // notifications of MIDI learn stay off the audio thread.
    startTimerHz (30);
}

// Stops the callbacks before the members they use are destroyed.
CalmwickAudioProcessor::~CalmwickAudioProcessor() { stopTimer(); }

// Runs while parameters is still being constructed, so it must not use that member.
juce::AudioProcessorValueTreeState::ParameterLayout CalmwickAudioProcessor::createParameterLayout()
{
    using juce::ParameterID;
    const juce::NormalisableRange<float> levelRange { 0.0f, 1.25f, 0.001f, 1.0f };

    // "All" takes index 0, so that index n is MIDI channel n and processBlock can compare the two
    // directly.
    juce::StringArray channels { "All" };
    for (int channel = 1; channel <= 16; ++channel)
        channels.add (juce::String (channel));

    // Saved states refer to parameters by these ids, so renaming one cuts it off from its stored
    // value. The skew of 0.35 gives short times most of the slider: halfway, attack is about 0.28
    // s rather than 1 s. For the hold controller, -1 means Off.
    return {
        std::make_unique<juce::AudioParameterBool> (ParameterID { "hold", 1 }, "Hold", false),
        std::make_unique<juce::AudioParameterChoice> (ParameterID { "mode", 1 }, "Mode", juce::StringArray { "Momentary", "Latch" }, 0),
        std::make_unique<juce::AudioParameterFloat> (ParameterID { "effectLevel", 1 }, "Effect Level", levelRange, 1.0f, levelAttributes()),
        std::make_unique<juce::AudioParameterFloat> (ParameterID { "dryLevel", 1 }, "Dry Level", levelRange, 1.0f, levelAttributes()),
        std::make_unique<juce::AudioParameterFloat> (ParameterID { "attack", 1 },
                                                     "Attack",
                                                     juce::NormalisableRange<float> { 0.001f, 2.0f, 0.001f, 0.35f },
                                                     0.025f,
                                                     timeAttributes()),
        std::make_unique<juce::AudioParameterFloat> (ParameterID { "release", 1 },
                                                     "Release",
                                                     juce::NormalisableRange<float> { 0.005f, 5.0f, 0.001f, 0.35f },
                                                     0.35f,
                                                     timeAttributes()),
        std::make_unique<juce::AudioParameterInt> (ParameterID { "holdMidiCc", 1 },
                                                   "Hold MIDI CC",
                                                   -1,
                                                   119,
                                                   64,
                                                   juce::AudioParameterIntAttributes()
                                                       .withStringFromValueFunction (controllerToText)
                                                       .withValueFromStringFunction (textToController)),
        std::make_unique<juce::AudioParameterChoice> (ParameterID { "holdMidiChannel", 1 }, "Hold MIDI Channel", channels, 0),
        std::make_unique<juce::AudioParameterBool> (ParameterID { "directMidiEnabled", 1 }, "Direct MIDI", true),
    };
}

const juce::String CalmwickAudioProcessor::getName() const { return "Calmwick"; }

//==============================================================================
void CalmwickAudioProcessor::prepareToPlay (double sampleRate, int)
{
    freezeEngine.prepare (sampleRate, getTotalNumInputChannels());

    auto readings = readParameters();
    readings.directMidi = readSwitch (directMidiEnabledValue);
    // Taking the current assignment as the active one keeps a first block with the same readings
    // from seeing a change.
    resetHoldControl (readings);
    holdEngaged.store (false);
    // A state loaded before this point is already covered by the reset, so the next block need not
    // treat it as a reload.
    appliedStateGeneration = stateGeneration.load();
}

void CalmwickAudioProcessor::releaseResources()
{
    freezeEngine.reset();
    holdEngaged.store (false);
}

void CalmwickAudioProcessor::resetHoldControl (const BlockReadings& readings)
{
    midiHoldActive = false;
    midiHoldChannels = 0;
    activeMidiCc = readings.holdCc;
    activeMidiChannel = readings.holdChannel;
    activeDirectMidi = readings.directMidi;
    holdWasPressed = false;
    latchEngaged = false;
    latchModeActive = false;
}

// Takes one set of control values for a whole block, so that each MIDI event in it is judged by
// the same assignment. Non-finite values fall back to Momentary, controller 64 and all channels.
CalmwickAudioProcessor::BlockReadings CalmwickAudioProcessor::readParameters() const noexcept
{
    BlockReadings readings;
    readings.holdPressed = readSwitch (holdValue);
    readings.latch = readInteger (modeValue, 0, 1, 0) == 1;
    readings.holdCc = readInteger (holdMidiCcValue, -1, 119, 64);
    readings.holdChannel = readInteger (holdMidiChannelValue, 0, 16, 0);
    readings.directMidi = readSwitch (directMidiEnabledValue);
    return readings;
}

// Leaves holdOn for the caller, which must set it from decideHold before rendering. A level of 2
// from the host is limited to 1.25.
AudioFreezeEngine::Settings CalmwickAudioProcessor::makeBlockSettings() const noexcept
{
    AudioFreezeEngine::Settings settings;
    settings.dryAmount = juce::jlimit (0.0f, 1.25f, readFloat (dryLevelValue));
    settings.effectAmount = juce::jlimit (0.0f, 1.25f, readFloat (effectLevelValue));
    settings.attackSeconds = juce::jlimit (0.001f, 2.0f, readFloat (attackValue));
    settings.releaseSeconds = juce::jlimit (0.001f, 5.0f, readFloat (releaseValue));
    return settings;
}

// In Momentary mode the hold follows the press; in Latch mode only the change from released to
// pressed toggles it: press for on, release and it stays on, press again for off. Calling this
// again with unchanged inputs changes nothing, because holdWasPressed remembers the press.
bool CalmwickAudioProcessor::decideHold (bool holdPressed, bool latch) noexcept
{
    // The Hold parameter and MIDI count as one button: a pedal pressed while Hold is already on
    // makes no new press and leaves the latch alone.
    const bool pressed = holdPressed || midiHoldActive;

    if (pressed)
    {
        if (latch && ! holdWasPressed)
            latchEngaged = ! latchEngaged;

        holdWasPressed = true;
    }
    else
    {
        holdWasPressed = false;
    }

    return latch ? latchEngaged : pressed;
}

void CalmwickAudioProcessor::captureMidiLearn (int channel, int controller) noexcept
{
    // Controllers from 120 up are channel mode messages and lie outside the range of the
    // holdMidiCc parameter.
    if (controller > 119)
        return;

    auto expected = midiLearnListening;
    // The exchange succeeds only while learning still listens, so the first controller wins and a
    // cancelled learn stays cancelled. Channel and controller share one integer, so they can't be
    // read half updated: channel 2 with controller 64 is 320.
    midiLearnState.compare_exchange_strong (expected, channel * 128 + controller);
}

// Updates the MIDI side of the hold; the caller must run decideHold afterwards for it to take
// effect. Expects a channel from 1 to 16 and a controller that processBlock has already matched.
void CalmwickAudioProcessor::applyHoldEvent (int channel, int controller, int value, bool holdPressed) noexcept
{
    // Either message releases the pedals of all channels, not just its own, and ends a latched
    // hold. In Momentary mode a Hold parameter that is on still holds.
    if (controller == allNotesOffController || controller == allSoundOffController)
    {
        midiHoldChannels = 0;
        latchEngaged = false;
        midiHoldActive = false;
        holdWasPressed = holdPressed; // so that this event never toggles the latch
        return;
    }

    // Each channel has its own bit, so with all channels accepted the hold lasts until the last
    // pedal is up: pedals on channels 1 and 3 give binary 101, and releasing channel 1 leaves 100,
    // still held.
    const auto bit = std::uint32_t { 1 } << (channel - 1);

    if (value >= 64)
        midiHoldChannels |= bit;
    else
        midiHoldChannels &= ~bit;

    midiHoldActive = midiHoldChannels != 0;
}

void CalmwickAudioProcessor::processFreezeRange (juce::AudioBuffer<float>& buffer,
                                                 int startSample,
                                                 int numSamples,
                                                 const AudioFreezeEngine::Settings& settings)
{
    freezeEngine.processRange (buffer, startSample, numSamples, getTotalNumInputChannels(), getTotalNumOutputChannels(), settings);
}

// The checks before the first decideHold run in a fixed order: the reload check sets a flag that
// the assignment check reads, and the mode check comes last so that its reset of holdWasPressed
// stands.
void CalmwickAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const auto readings = readParameters();
    // Direct MIDI counts as off while learning is under way. Starting or ending a learn therefore
    // shows up below as a changed assignment and clears any MIDI hold.
    const bool directMidi = midiLearnState.load() == midiLearnIdle && readings.directMidi;

    bool reloaded = false;
    const auto generation = stateGeneration.load();

    if (generation != appliedStateGeneration)
    {
        midiHoldActive = false;
        midiHoldChannels = 0;
        // With no earlier press on record, a loaded state that has Hold on in Latch mode counts as
        // a fresh press and engages the latch.
        holdWasPressed = false;
        latchEngaged = false;
        appliedStateGeneration = generation;
        reloaded = true;
    }

    // After a change of controller or channel, the release of a pedal held under the old
    // assignment may no longer match and the hold would hang, so the held pedals are forgotten.
    if (readings.holdCc != activeMidiCc || readings.holdChannel != activeMidiChannel || directMidi != activeDirectMidi)
    {
        midiHoldActive = false;
        midiHoldChannels = 0;
        latchEngaged = false;
        // A Hold parameter that was already on must not count as a new press just because the
        // assignment changed, unless a state was loaded as well.
        holdWasPressed = reloaded ? false : readings.holdPressed;
        activeMidiCc = readings.holdCc;
        activeMidiChannel = readings.holdChannel;
        activeDirectMidi = directMidi;
    }

    if (readings.latch != latchModeActive)
    {
        // Clearing the press makes one that is still held count as new, so switching from
        // Momentary to Latch while holding engages the latch and the freeze goes on.
        holdWasPressed = false;
        latchEngaged = false;
        latchModeActive = readings.latch;
    }

    auto settings = makeBlockSettings();
    settings.holdOn = decideHold (readings.holdPressed, readings.latch);

    const int numSamples = buffer.getNumSamples();
    int stretchStart = 0;

    for (const auto event : midi)
    {
        // Only control changes pass. The low four bits of the first byte hold the channel from 0:
        // the bytes b1 40 7f mean channel 2, controller 64, value 127.
        if (event.numBytes != 3 || (event.data[0] & 0xf0) != 0xb0)
            continue;

        const int channel = (event.data[0] & 0x0f) + 1;
        const int controller = event.data[1];
        const int value = event.data[2];

        // Read afresh for each event, since learning can start or end during the block. Events
        // that arrive meanwhile never reach the hold.
        if (midiLearnState.load() != midiLearnIdle)
        {
            captureMidiLearn (channel, controller);
            continue;
        }

        // With the hold controller Off, all notes off and all sound off are ignored too.
        if (! directMidi || readings.holdCc < 0)
            continue;

        // The channel filter covers those two messages as well; 0 accepts all channels.
        if (readings.holdChannel != 0 && readings.holdChannel != channel)
            continue;

        if (controller != readings.holdCc && controller != allNotesOffController && controller != allSoundOffController)
            continue;

        // Limits the event to the part not yet rendered: in a block of 512 samples, an event at
        // 600 ends the stretch at 512 and leaves an empty last one. Events at the same position
        // give empty stretches between them.
        const int stretchEnd = juce::jmax (stretchStart, juce::jmin (event.samplePosition, numSamples));
        // The audio before the event has to be rendered with the old hold decision first, so that
        // the change lands on the event's own sample.
        processFreezeRange (buffer, stretchStart, stretchEnd - stretchStart, settings);

        applyHoldEvent (channel, controller, value, readings.holdPressed);
        settings.holdOn = decideHold (readings.holdPressed, readings.latch);
        stretchStart = stretchEnd;
    }

    // Renders what follows the last accepted event, or the whole block when there was none.
    processFreezeRange (buffer, stretchStart, numSamples - stretchStart, settings);
    holdEngaged.store (settings.holdOn);
}

//==============================================================================
double CalmwickAudioProcessor::getTailLengthSeconds() const { return std::numeric_limits<double>::infinity(); }

bool CalmwickAudioProcessor::acceptsMidi() const { return true; }

bool CalmwickAudioProcessor::producesMidi() const { return false; }

bool CalmwickAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* CalmwickAudioProcessor::createEditor() { return new CalmwickAudioProcessorEditor (*this); }

bool CalmwickAudioProcessor::hasEditor() const { return true; }

int CalmwickAudioProcessor::getNumPrograms() { return 1; }

int CalmwickAudioProcessor::getCurrentProgram() { return 0; }

void CalmwickAudioProcessor::setCurrentProgram (int) {}

const juce::String CalmwickAudioProcessor::getProgramName (int) { return {}; }

void CalmwickAudioProcessor::changeProgramName (int, const juce::String&) {}

bool CalmwickAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto isMonoOrStereo = [] (const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };

    // Input and output are checked separately, so mono in with stereo out is accepted. A disabled
    // main bus is neither layout and is refused.
    return isMonoOrStereo (layouts.getMainInputChannelSet()) && isMonoOrStereo (layouts.getMainOutputChannelSet());
}

//==============================================================================
void CalmwickAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    if (! state.isValid())
        return;

    // Works on the copy, so saving leaves the live parameters as they are.
    zeroNonFiniteValues (state);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CalmwickAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Refused unless taken whole below; the format wrappers then tell the host so.
    stateRestored = false;
    const auto xml = StateXml::read (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()) || repeatsAnAttribute (*xml))
        return;

    auto tree = readSettings (*xml, parameters);
    midiLearnState.store (midiLearnIdle);

    fillMissingParameters (tree);
    zeroNonFiniteValues (tree);
    parameters.replaceState (tree);
    snapDiscreteParametersToTheirSteps();

    stateGeneration.fetch_add (1);
    stateRestored = true;
}

bool CalmwickAudioProcessor::lastStateWasRestored() const { return stateRestored; }

void CalmwickAudioProcessor::snapDiscreteParametersToTheirSteps()
{
    // A switch keeps whatever in-between value a host wrote (an automation curve passing through),
    // and the value tree state skips a loaded value equal to the step it snaps to; hosts would go
    // on showing the in-between value, so each discrete parameter is set to its step.
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto value = ranged->getValue();
        // Converting to the real value snaps it to a legal step, and converting back gives that
        // step's normalised position: a switch left at 0.3 comes out as 0, one at 0.7 as 1.
        const auto step = ranged->convertTo0to1 (ranged->convertFrom0to1 (value));

        if (ranged->isDiscrete() && ! juce::exactlyEqual (step, value))
            ranged->setValueNotifyingHost (step);
    }
}

void CalmwickAudioProcessor::fillMissingParameters (juce::ValueTree& tree) const
{
    // The value tree state would give a parameter missing from the loaded tree its
    // default; only the MIDI assignment takes defaults, the rest keep their values.
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr || hasChildWithId (tree, ranged->paramID))
            continue;

        // A state without holdMidiCc gets controller 64 back, while one without attack keeps the
        // attack time now in use.
        const auto normalised = isMidiParameter (ranged->paramID) ? ranged->getDefaultValue() : ranged->getValue();
        juce::ValueTree child { paramType };
        child.setProperty (idProperty, ranged->paramID, nullptr);
        // The tree stores real values, not normalised ones: controller 64 is written as 64, not as
        // 65/120.
        child.setProperty (valueProperty, (double) ranged->convertFrom0to1 (normalised), nullptr);
        tree.appendChild (child, nullptr);
    }
}

//==============================================================================
void CalmwickAudioProcessor::timerCallback() { applyPendingMidiLearn(); }

void CalmwickAudioProcessor::applyPendingMidiLearn()
{
    auto captured = midiLearnState.load();

    // Claims the capture, so it is applied once; if the state changed after the load above, the
    // exchange fails and nothing is written. Until learning is idle again, processBlock keeps
    // direct MIDI off and does not act on a half-written assignment.
    if (captured < 0 || ! midiLearnState.compare_exchange_strong (captured, midiLearnApplying))
        return;

    // The gesture marks each change as one complete edit for the host. The values given are real
    // ones and are normalised here.
    const auto setWithGesture = [this] (const char* id, float value)
    {
        auto* parameter = parameters.getParameter (id);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        parameter->endChangeGesture();
    };

    // Undoes the packing of captureMidiLearn: 320 gives controller 64 from the low seven bits and
    // channel 2 from the rest, which is also the index of the channel choice.
    setWithGesture ("holdMidiCc", (float) (captured & 0x7f));
    setWithGesture ("holdMidiChannel", (float) (captured >> 7));
    setWithGesture ("directMidiEnabled", 1.0f);

    // Comes after the three writes, so that direct MIDI resumes only with the complete new
    // assignment.
    midiLearnState.store (midiLearnIdle);
}

// JUCE's plug-in wrappers call this for each new instance and take ownership of the result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new CalmwickAudioProcessor(); }
