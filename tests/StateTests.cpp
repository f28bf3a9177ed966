#include "plugin/CalmwickAudioProcessor.h"
#include "plugin/StateXml.h"
#include "support/LargeStates.h"
#include "support/LinearTime.h"
#include "support/NestedStates.h"
#include "support/SmallStack.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace
{
using Values = std::map<juce::String, float>;

// Collects values in each parameter's own unit rather than the host's 0 to 1. Parameters that are
// not RangedAudioParameter objects are passed over by the cast. The map makes comparison
// independent of the order in which the processor lists them.
Values valuesOf (CalmwickAudioProcessor& processor)
{
    Values values;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->paramID] = processor.parameters.getRawParameterValue (ranged->paramID)->load();
    return values;
}

// Takes the value in the parameter's own unit and converts it, because setValueNotifyingHost
// expects 0 to 1. The id must name an existing parameter, as the pointer is used unchecked.
void setValue (CalmwickAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Sets all nine parameters, so that a test can tell a value that was kept from one that fell back
// to its default: holdMidiCc goes to 20 against a default of 64, and attack to 1 against 0.025.
void setNonDefaults (CalmwickAudioProcessor& processor)
{
    setValue (processor, "hold", 1.0f);
    setValue (processor, "mode", 1.0f);
    setValue (processor, "effectLevel", 0.75f);
    setValue (processor, "dryLevel", 0.333f);
    setValue (processor, "attack", 1.0f);
    setValue (processor, "release", 2.5f);
    setValue (processor, "holdMidiCc", 20.0f);
    setValue (processor, "holdMidiChannel", 5.0f);
    setValue (processor, "directMidiEnabled", 0.0f);
}

juce::MemoryBlock saveState (CalmwickAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void loadState (CalmwickAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// The text must parse, since the result is dereferenced; a failure is only recorded first, because
// the ASSERT macros cannot be used in a function that returns a value. JUCE writes the XML out
// again, so broken text cannot be made this way and needs rawState.
juce::MemoryBlock stateFromXml (const juce::String& xmlText)
{
    const auto xml = juce::parseXML (xmlText);
    EXPECT_NE (xml, nullptr) << xmlText;
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// The container written byte by byte, so malformed headers can be made.
juce::MemoryBlock rawState (juce::uint32 magic, juce::uint32 declaredLength, const juce::String& text)
{
    juce::MemoryOutputStream out;
    // writeInt stores the low byte first, as the container requires. The casts keep the bits, so a
    // length of 0xffffffff is stored as four 0xff bytes, which is -1 when read as a signed number.
    out.writeInt ((int) magic);
    out.writeInt ((int) declaredLength);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The block with one byte of its text replaced, for text that is no UTF-8.
juce::MemoryBlock withTextByte (juce::MemoryBlock block, int textIndex, juce::uint8 byte)
{
    // The text starts after eight header bytes. The block came in by value, so the caller's own
    // stays unchanged. The index counts bytes, which matches a character index only while the text
    // before it is ASCII.
    static_cast<juce::uint8*> (block.getData())[8 + textIndex] = byte;
    return block;
}

// Both strings are pasted in without escaping, so a quote or an angle bracket in them would change
// the XML itself.
juce::String paramElement (const char* id, const char* value)
{
    return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

juce::String parametersDocument (const juce::String& children, const char* tag = "PARAMETERS")
{
    return juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + tag + ">" + children + "</" + tag + ">";
}

constexpr juce::uint32 stateMagic = 0x21324356;
} // namespace

TEST (State, FreshInstanceWritesTheContainerAroundNineParams)
{
    CalmwickAudioProcessor processor;
    const auto block = saveState (processor);
    // Nine bytes would be header and terminator alone. Anything more means there is some text, and
    // that the fixed offsets read below lie inside the block.
    ASSERT_GT (block.getSize(), 9u);

    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), stateMagic);
    // The stored length counts the text only, without the eight header bytes and the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) block.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");

    // Filled in step, so the index of an id is also the index of its value. Values stay as text in
    // order to check how they are written, with one decimal for whole numbers.
    juce::StringArray ids, values;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.add (child->getStringAttribute ("id"));
        values.add (child->getStringAttribute ("value"));
    }

    // StringArray compares element by element, so this also fixes the order in which parameters
    // are saved: alphabetical by id.
    EXPECT_EQ (
        ids,
        juce::StringArray (
            { "attack", "directMidiEnabled", "dryLevel", "effectLevel", "hold", "holdMidiCc", "holdMidiChannel", "mode", "release" }));
    EXPECT_EQ (values[ids.indexOf ("holdMidiCc")], "64.0");
    EXPECT_EQ (values[ids.indexOf ("directMidiEnabled")], "1.0");
    EXPECT_EQ (values[ids.indexOf ("hold")], "0.0");
}

TEST (State, RoundTripsIntoAnotherInstanceAndSavesIdenticalBytes)
{
    CalmwickAudioProcessor source, fresh, changed;
    setNonDefaults (changed);

    // One processor at its defaults and one with every parameter set, so a restore that did
    // nothing would pass the first round but not the second.
    for (auto* original : { &source, &changed })
    {
        CalmwickAudioProcessor copy;
        const auto block = saveState (*original);
        loadState (copy, block);

        // The floats must match exactly, so 0.333 has to be written with enough digits to read
        // back as the same float. Equal bytes on the second save show that loading neither adds,
        // drops nor reorders anything.
        EXPECT_EQ (valuesOf (copy), valuesOf (*original));
        EXPECT_EQ (saveState (copy), block);
    }

    // A project saved while the hold was on reopens with the hold on.
    CalmwickAudioProcessor reopened;
    loadState (reopened, saveState (changed));
    EXPECT_EQ (reopened.holdValue->load(), 1.0f);
}

TEST (State, RestoreCancelsLearnAndSignalsTheAudioThread)
{
    // Two different states other than idle; a restore has to end either of them.
    for (int learn : { CalmwickAudioProcessor::midiLearnListening, 3 * 128 + 1 })
    {
        CalmwickAudioProcessor processor;
        processor.midiLearnState.store (learn);
        // Read before the save below, so the single step expected afterwards covers saving and
        // loading together: saving must not raise the count.
        const auto generation = processor.stateGeneration.load();

        loadState (processor, saveState (processor));

        EXPECT_EQ (processor.midiLearnState.load(), CalmwickAudioProcessor::midiLearnIdle);
        EXPECT_EQ (processor.stateGeneration.load(), generation + 1);
    }
}

TEST (State, MissingMidiParametersTakeDefaultsOthersKeepTheirValues)
{
    // Written before the MIDI assignment existed: six parameters only.
    const auto oldProject = stateFromXml (parametersDocument (paramElement ("hold", "0.0") + paramElement ("mode", "1.0")
                                                              + paramElement ("effectLevel", "0.5") + paramElement ("dryLevel", "0.25")
                                                              + paramElement ("attack", "0.1") + paramElement ("release", "3.0")));

    CalmwickAudioProcessor processor;
    // Puts the three MIDI parameters at 20, 5 and 0 first. The document does not mention them, so
    // 64, 0 and 1 afterwards can only be their defaults.
    setNonDefaults (processor);
    loadState (processor, oldProject);

    const Values expected {
        { "hold", 0.0f },    { "mode", 1.0f },        { "effectLevel", 0.5f },     { "dryLevel", 0.25f },        { "attack", 0.1f },
        { "release", 3.0f }, { "holdMidiCc", 64.0f }, { "holdMidiChannel", 0.0f }, { "directMidiEnabled", 1.0f }
    };
    const auto loaded = valuesOf (processor);
    for (const auto& [id, value] : expected)
        EXPECT_NEAR (loaded.at (id), value, 1.0e-6f) << id;

    // A state with only the MIDI assignment leaves everything else alone.
    CalmwickAudioProcessor other;
    // Neither of these two is in the document loaded next, and both must survive it, unlike the
    // missing MIDI parameters above, which are reset.
    setValue (other, "attack", 1.0f);
    setValue (other, "effectLevel", 0.5f);
    loadState (other,
               stateFromXml (parametersDocument (paramElement ("holdMidiCc", "7.0") + paramElement ("holdMidiChannel", "3.0")
                                                 + paramElement ("directMidiEnabled", "0.0"))));

    EXPECT_FLOAT_EQ (other.attackValue->load(), 1.0f);
    EXPECT_FLOAT_EQ (other.effectLevelValue->load(), 0.5f);
    EXPECT_FLOAT_EQ (other.holdMidiCcValue->load(), 7.0f);
    EXPECT_FLOAT_EQ (other.holdMidiChannelValue->load(), 3.0f);
    EXPECT_FLOAT_EQ (other.directMidiEnabledValue->load(), 0.0f);
}

// The cases show three rules: text that is no number counts as 0, a finite value is limited to the
// parameter's range, and a non-finite one gives 0 rather than the nearer end of the range. So
// holdMidiCc becomes -1 for -40 but 0 for -inf.
TEST (State, OddValuesAreReadSafely)
{
    // On the long exponents: 4294967297 is 2^32 + 1, so in 32 bits it would wrap to 1 and the text
    // would read as 10, limited to 1.25 instead of the expected 0. Likewise 4294967296 would wrap
    // to 0 and the text would read as 2, not as a tiny number raised to the lower limit of 0.001.
    const struct
    {
        juce::String child;
        const char* id;
        float expected;
    } cases[] = {
        { "<PARAM id=\"attack\"/>", "attack", 0.025f }, // no value: the default
        { paramElement ("attack", "soon"), "attack", 0.001f }, // not a number: 0, limited to the range
        { paramElement ("release", "soon"), "release", 0.005f },
        { paramElement ("effectLevel", "7"), "effectLevel", 1.25f },
        { paramElement ("holdMidiCc", "-40"), "holdMidiCc", -1.0f },
        { paramElement ("effectLevel", "nan"), "effectLevel", 0.0f },
        { paramElement ("mode", "inf"), "mode", 0.0f },
        { paramElement ("holdMidiCc", "-inf"), "holdMidiCc", 0.0f },
        // Exponents too long for an int: read as the huge or tiny numbers they are, never wrapped.
        { paramElement ("effectLevel", "1e4294967297"), "effectLevel", 0.0f },
        { paramElement ("attack", "2e-4294967296"), "attack", 0.001f },
        { paramElement ("release", " +0.5"), "release", 0.5f },
    };

    for (const auto& c : cases)
    {
        CalmwickAudioProcessor processor;
        // Attack is 1 before the load, so 0.025 for an element without a value must come from the
        // default. With no element at all, attack would have kept its 1.
        setNonDefaults (processor);
        loadState (processor, stateFromXml (parametersDocument (c.child)));
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (c.id)->load(), c.expected) << c.child;
    }
}

TEST (State, NaNFromTheHostIsSavedAsZero)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    CalmwickAudioProcessor processor;

    // How the VST3 wrapper passes a host's value on.
    for (auto* parameter : processor.getParameters())
    {
        // setValue by itself tells no listeners, so the message is sent separately to take the NaN
        // to them as well.
        parameter->setValue (nan);
        parameter->sendValueChangedMessageToListeners (nan);
    }

    const auto block = saveState (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);

    // Zero is expected for each parameter, even for attack, whose range starts at 0.001, and for
    // those whose default is not zero.
    for (auto* child : xml->getChildIterator())
        EXPECT_EQ (child->getStringAttribute ("value"), "0.0") << child->getStringAttribute ("id");
}

TEST (State, OnlyWhatThePluginUnderstandsIsSavedBack)
{
    // Each document sets dryLevel to 0.5 among parts that are no Calmwick's; what is saved after
    // it is what a document holding that setting alone saves.
    const auto setting = paramElement ("dryLevel", "0.5");
    const struct
    {
        const char* unknown;
        juce::String document;
    } cases[] = {
        { "a parameter of another plug-in", parametersDocument (paramElement ("shimmer", "0.5") + setting) },
        { "an attribute of the root", parametersDocument (setting).replace ("<PARAMETERS>", "<PARAMETERS colour=\"teal\">") },
        { "an attribute of a setting", parametersDocument (setting.replace ("/>", " unit=\"%\"/>")) },
        { "elements inside elements", parametersDocument ("<a><b>text</b></a>" + setting + "<c/>") },
        { "text", parametersDocument ("notes" + setting) },
        { "binary data", parametersDocument (setting).replace ("<PARAMETERS>", "<PARAMETERS base64:blob=\"3.AAAA\">") },
        { "an earlier copy of the setting", parametersDocument (paramElement ("dryLevel", "0.25") + setting) },
        { "another tag on the setting", parametersDocument (setting.replace ("PARAM", "SETTING")) },
        { "the root's tag in lower case", parametersDocument (setting, "parameters") },
    };

    CalmwickAudioProcessor reference;
    loadState (reference, stateFromXml (parametersDocument (setting)));
    const auto expected = saveState (reference);

    for (const auto& c : cases)
    {
        CalmwickAudioProcessor processor;
        loadState (processor, stateFromXml (c.document));

        EXPECT_FLOAT_EQ (processor.dryLevelValue->load(), 0.5f) << c.unknown;
        EXPECT_EQ (saveState (processor), expected) << c.unknown;
    }
}

TEST (State, LargeStatesLoadOrAreRefusedInTimeLinearInTheirSize)
{
    // A host restores a project and saves it again: both are timed. Documents up to the longest
    // text the reader takes load (dryLevel 0, and only that saved back); longer ones are refused.
    CalmwickAudioProcessor fresh, reference;
    loadState (reference, stateFromXml (parametersDocument (LargeStates::dryLevelAtZero)));
    const auto loadedState = saveState (reference);
    const auto freshState = saveState (fresh);

    for (const auto shape : LargeStates::allShapes)
    {
        SCOPED_TRACE (LargeStates::nameOf (shape));
        std::vector<LinearTime::Row> rows;

        for (const std::size_t bytes : { 15'000u, 30'000u, 60'000u, 1'000'000u, 2'000'000u, 4'000'000u })
        {
            SCOPED_TRACE (bytes);
            const auto block = NestedStates::stateBlock (LargeStates::document (shape, bytes));
            const bool loads = block.size() - 9 <= (size_t) StateXml::longestText;
            CalmwickAudioProcessor processor;
            juce::MemoryBlock saved;

            const auto restoreAndSave = [&]
            {
                processor.setStateInformation (block.data(), (int) block.size());
                saved = saveState (processor);
            };

            rows.push_back ({ block.size(), LinearTime::secondsPerCall (restoreAndSave) });
            EXPECT_EQ (processor.stateGeneration.load() > 0, loads);
            EXPECT_EQ (saved, loads ? loadedState : freshState);
        }

        LinearTime::expectLinear (rows);
    }
}

TEST (State, RootTagIsComparedIgnoringCase)
{
    CalmwickAudioProcessor processor;
    // Only the case of the root tag differs from a normal document. dryLevel is 1 in a new
    // processor, so 0.5 shows that the document was accepted.
    loadState (processor, stateFromXml (parametersDocument (paramElement ("dryLevel", "0.5"), "parameters")));
    EXPECT_FLOAT_EQ (processor.dryLevelValue->load(), 0.5f);
}

TEST (State, MalformedBlocksLeaveEverythingUnchanged)
{
    const auto valid = parametersDocument (paramElement ("dryLevel", "0.5"));
    // Counts the bytes of the text without a terminator, as the length field in the header does.
    const auto validBytes = (juce::uint32) valid.getNumBytesAsUTF8();

    const auto whole = [] (const juce::String& text) { return rawState (stateMagic, (juce::uint32) text.getNumBytesAsUTF8(), text); };

    // A lead byte whose next byte continues no sequence; and a two-byte character cut in half.
    const auto marked = parametersDocument (paramElement ("dryLevel", "0.5~~"));
    // 0xc3 announces a two-byte character, but the byte after it is still the second tilde, 0x7e,
    // and a continuation byte must lie between 0x80 and 0xbf.
    const auto notUtf8 = withTextByte (whole (marked), marked.indexOf ("~"), 0xc3);
    // The comment opens with four ASCII bytes, so a length of validBytes + 5 takes in 0xc3 and
    // leaves 0xa9 outside. The cut falls after the root element has closed, so only the split
    // character is wrong.
    const auto commented = valid + juce::String::fromUTF8 ("<!--\xc3\xa9-->");

    // Apart from the empty, cut-off and plainly broken blocks, these stay close to one that would
    // load, so each tests a single reason for refusal. The truncated document loses its last 20
    // characters, which are the quoted value and everything after it.
    const struct
    {
        const char* name;
        juce::MemoryBlock block;
    } cases[] = {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock (rawState (stateMagic, validBytes, valid).getData(), 8) },
        { "wrong magic", rawState (0x21324357, validBytes, valid) },
        { "zero length", rawState (stateMagic, 0, valid) },
        { "negative length", rawState (stateMagic, 0xffffffff, valid) },
        { "truncated document", rawState (stateMagic, validBytes + 100, valid.dropLastCharacters (20)) },
        { "not XML", rawState (stateMagic, 12, "hello, world") },
        { "broken XML", rawState (stateMagic, 30, "<PARAMETERS><PARAM id=\"dryLev") },
        { "other root", stateFromXml (parametersDocument (paramElement ("dryLevel", "0.5"), "SETTINGS")) },
        { "text that is no UTF-8", notUtf8 },
        { "length that splits a character", rawState (stateMagic, validBytes + 5, commented) },
        { "processing instruction in an element", whole (valid.replace ("/>", "/><?note?>text")) },
        { "attribute named twice", whole (valid.replace ("/>", " value=\"0.25\"/>")) },
    };

    for (const auto& c : cases)
    {
        CalmwickAudioProcessor processor;
        setNonDefaults (processor);
        // A restore that took effect would set this to idle and change dryLevel from 0.333, so a
        // block that was partly applied would be noticed as well.
        processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnListening);
        const auto before = valuesOf (processor);
        const auto saved = saveState (processor);

        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_EQ (valuesOf (processor), before) << c.name;
        EXPECT_EQ (saveState (processor), saved) << c.name;
        EXPECT_EQ (processor.midiLearnState.load(), CalmwickAudioProcessor::midiLearnListening) << c.name;
        // A new processor starts at 0, and neither setting parameters nor saving may raise the
        // count.
        EXPECT_EQ (processor.stateGeneration.load(), 0) << c.name;
    }

    // A declared length past the end still loads when the bytes present hold a whole document.
    CalmwickAudioProcessor processor;
    // The same declared length as in the truncated case, 100 bytes too many, but here no text is
    // missing.
    loadState (processor, rawState (stateMagic, validBytes + 100, valid));
    EXPECT_FLOAT_EQ (processor.dryLevelValue->load(), 0.5f);
}

TEST (State, DocumentsNestedDeeperThanTheReaderGoesAreRefusedOnASmallStack)
{
    // A saved state nests two levels; the reader follows 64 levels of elements that hold content
    // (the root and 63 inside it here) and refuses anything deeper as a whole.
    const struct
    {
        const char* name;
        std::string document;
        bool loads;
    } cases[] = {
        { "elements nested 63 levels inside the root", NestedStates::elementsNested (63), true },
        { "elements nested 64 levels inside the root", NestedStates::elementsNested (64), false },
        { "elements nested a million levels", NestedStates::elementsNested (1'000'000), false },
        { "an entity that names itself", NestedStates::entityInsideItself(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bool parsed = false;
        CalmwickAudioProcessor processor;
        const auto block = NestedStates::stateBlock (c.document);

        // Only parsing and restoring run on the small stack; the processor and the block are made
        // outside it. The results are captured by reference and read straight afterwards, so the
        // call must not return before the work is done.
        runOnSmallStack (
            [&]
            {
                // Parsed on its own as well, so a failure shows whether the XML reader or the
                // restore broke the limit.
                parsed = juce::parseXML (juce::String::fromUTF8 (c.document.data(), (int) c.document.size())) != nullptr;
                processor.setStateInformation (block.data(), (int) block.size());
            });

        EXPECT_EQ (parsed, c.loads);
        // dryLevel is 1 in a new processor and becomes 0 through an accepted document, so 1 means
        // that nothing was applied.
        EXPECT_EQ (valuesOf (processor)["dryLevel"], c.loads ? 0.0f : 1.0f);
    }
}
