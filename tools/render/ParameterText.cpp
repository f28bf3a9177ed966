#include "ParameterText.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
struct Quantity
{
    double number = 0.0;
    juce::String unit;
};

// "200 ms" gives 200 and "ms"; text that does not start with a number, or has
// more than a unit after it, gives nothing.
std::optional<Quantity> readQuantity (const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto* start = trimmed.toRawUTF8();
    char* end = nullptr;
    const auto number = std::strtod (start, &end);

    if (end == start || ! std::isfinite (number))
        return std::nullopt;

    const auto unit = juce::String::fromUTF8 (end).trim();

    if (! unit.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ%"))
        return std::nullopt;

    return Quantity { number, unit };
}

// Scale of a unit to the real unit it belongs to; units not listed are their own scale.
double unitFactor (const juce::String& unit)
{
    if (unit.equalsIgnoreCase ("ms"))
        return 0.001;

    if (unit == "%")
        return 0.01;

    return 1.0;
}

double realValue (const Quantity& quantity) { return quantity.number * unitFactor (quantity.unit); }

juce::StringArray unitsShownBy (const juce::AudioProcessorParameter& parameter)
{
    juce::StringArray units;

    for (const auto position : { 0.0f, 0.5f, 1.0f })
        if (const auto shown = readQuantity (parameter.getText (position, 64)); shown.has_value() && shown->unit.isNotEmpty())
            units.addIfNotAlreadyThere (shown->unit, true);

    return units;
}

// A bare number in real units, written in a unit the parameter reads.
juce::String withUnit (double value, const juce::StringArray& units)
{
    if (units.isEmpty())
        return juce::String (value);

    auto unit = units[0];

    for (const auto& candidate : units)
        if (unitFactor (candidate) == 1.0)
            unit = candidate;

    return juce::String (value / unitFactor (unit)) + " " + unit;
}

bool isBeyond (double value, const juce::String& endText, bool isLowEnd)
{
    const auto end = readQuantity (endText);

    // An end shown as a word ("Off") has no number to compare with.
    if (! end.has_value())
        return false;

    // The ends are read back from rounded display text.
    const auto tolerance = 0.005 * std::abs (realValue (*end)) + 1.0e-9;
    return isLowEnd ? value < realValue (*end) - tolerance : value > realValue (*end) + tolerance;
}

std::optional<float> readContinuous (const juce::AudioProcessorParameter& parameter, const juce::String& text, juce::String& error)
{
    const auto quantity = readQuantity (text);

    if (! quantity.has_value())
    {
        // A word the parameter shows itself, such as "Off".
        const auto value = parameter.getValueForText (text.trim());

        if (parameter.getText (value, 64).equalsIgnoreCase (text.trim()))
            return value;

        error = "'" + text + "' is not a number with an optional unit";
        return std::nullopt;
    }

    const auto units = unitsShownBy (parameter);

    if (quantity->unit.isNotEmpty() && ! units.contains (quantity->unit, true))
    {
        error =
            "unknown unit '" + quantity->unit + "'" + (units.isEmpty() ? juce::String() : " (use " + units.joinIntoString (" or ") + ")");
        return std::nullopt;
    }

    const auto lowest = parameter.getText (0.0f, 64);
    const auto highest = parameter.getText (1.0f, 64);

    if (isBeyond (realValue (*quantity), lowest, true) || isBeyond (realValue (*quantity), highest, false))
    {
        error = "'" + text + "' is outside " + lowest + " to " + highest;
        return std::nullopt;
    }

    const auto textForParameter = quantity->unit.isEmpty() ? withUnit (quantity->number, units) : text;
    return parameter.getValueForText (textForParameter);
}

// The real value of each step: a run of numbers ("Off", "0", "1" ... or "All", "1", "2" ...),
// whose first word continues the numbering downwards, or else the step's index.
std::vector<double> stepValues (const juce::StringArray& texts)
{
    std::vector<double> values;
    bool numbered = texts.size() > 1;

    for (int step = 1; step < texts.size(); ++step)
    {
        const auto shown = readQuantity (texts[step]);
        numbered = numbered && shown.has_value() && shown->unit.isEmpty();
    }

    for (int step = 0; step < texts.size(); ++step)
        values.push_back (step);

    if (! numbered)
        return values;

    for (int step = 1; step < texts.size(); ++step)
        values[(size_t) step] = readQuantity (texts[step])->number;

    const auto first = readQuantity (texts[0]);
    values[0] = first.has_value() && first->unit.isEmpty() ? first->number : values[1] - 1.0;
    return values;
}

juce::String describeSteps (const juce::StringArray& texts)
{
    if (texts.size() <= 20)
        return texts.joinIntoString (", ");

    return texts[0] + ", " + texts[1] + " ... " + texts[texts.size() - 1];
}

std::optional<float> readDiscrete (const juce::AudioProcessorParameter& parameter, const juce::String& text, juce::String& error)
{
    const auto numSteps = parameter.getNumSteps();
    juce::StringArray texts;

    for (int step = 0; step < numSteps; ++step)
        texts.add (parameter.getText ((float) step / (float) (numSteps - 1), 64));

    const auto trimmed = text.trim();
    const auto named = texts.indexOf (trimmed, true);

    if (named >= 0)
        return (float) named / (float) (numSteps - 1);

    if (const auto quantity = readQuantity (trimmed); quantity.has_value() && quantity->unit.isEmpty())
    {
        const auto values = stepValues (texts);

        for (size_t step = 0; step < values.size(); ++step)
            if (values[step] == quantity->number)
                return (float) step / (float) (numSteps - 1);
    }

    error = "'" + text + "' is not one of " + describeSteps (texts);
    return std::nullopt;
}

// Steps worth listing by name; a parameter with more is treated as continuous.
constexpr int maximumListedSteps = 1024;
} // namespace

std::optional<float>
    ParameterText::toNormalised (const juce::AudioProcessorParameter& parameter, const juce::String& text, juce::String& error)
{
    if (text.trim().isEmpty())
    {
        error = "no value given";
        return std::nullopt;
    }

    const auto numSteps = parameter.getNumSteps();

    if ((parameter.isDiscrete() || parameter.isBoolean()) && numSteps >= 2 && numSteps <= maximumListedSteps)
        return readDiscrete (parameter, text, error);

    return readContinuous (parameter, text, error);
}
