#include "SpectrogramPlot.h"

#include <CalmwickAssets.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace
{
constexpr int plotWidth = 1100;
constexpr int plotHeight = 220;
constexpr int leftMargin = 72;
constexpr int rightMargin = 24;
constexpr int titleHeight = 34;
constexpr int axisHeight = 34;
constexpr float floorDecibels = -100.0f;
constexpr double lowestFrequency = 40.0;

const juce::Colour background { 0xff101018 };
const juce::Colour axisText { 0xffb8b4c8 };
const juce::Colour holdMark { 0xffb98cff };

// Two pixels a column: fine enough to see a press, and half the analysis.
constexpr int maximumColumns = plotWidth / 2;

juce::Font fontOfHeight (float height)
{
    static const auto typeface =
        juce::Typeface::createSystemTypefaceFor (CalmwickAssets::InterMedium_ttf, (size_t) CalmwickAssets::InterMedium_ttfSize);
    return juce::Font (juce::FontOptions (typeface).withHeight (height));
}

juce::Colour levelColour (float decibels)
{
    static const auto palette = []
    {
        juce::ColourGradient colours (juce::Colour (0xff0c0b14), 0.0f, 0.0f, juce::Colour (0xfffff2c0), 1.0f, 0.0f, false);
        colours.addColour (0.35, juce::Colour (0xff3a1c6e));
        colours.addColour (0.6, juce::Colour (0xff9b4fd6));
        colours.addColour (0.82, juce::Colour (0xfff08a62));

        std::array<juce::Colour, 256> table;

        for (size_t index = 0; index < table.size(); ++index)
            table[index] = colours.getColourAtPosition ((double) index / (double) (table.size() - 1));

        return table;
    }();

    const auto position = juce::jlimit (0.0f, 1.0f, (decibels - floorDecibels) / -floorDecibels);
    return palette[(size_t) juce::roundToInt (position * (float) (palette.size() - 1))];
}

// Nice steps for axis ticks: 1, 2 or 5 times a power of ten, no more than maxTicks.
double tickStep (double span, int maxTicks)
{
    const auto rough = span / maxTicks;
    const auto power = std::pow (10.0, std::floor (std::log10 (rough)));

    for (const auto multiple : { 1.0, 2.0, 5.0, 10.0 })
        if (multiple * power >= rough)
            return multiple * power;

    return 10.0 * power;
}
} // namespace

SpectrogramPlot::SpectrogramPlot (double sampleRate, juce::int64 totalSamples) :
    totalSeconds ((double) juce::jmax ((juce::int64) 1, totalSamples) / sampleRate),
    highestFrequency (juce::jmin (20000.0, sampleRate * 0.5)),
    numColumns ((int) juce::jmin ((juce::int64) maximumColumns, juce::jmax ((juce::int64) 1, totalSamples))),
    spectrum (sampleRate, lowestFrequency, highestFrequency, plotHeight),
    input (spectrum, (int) ((juce::jmax ((juce::int64) 1, totalSamples) + numColumns - 1) / numColumns), numColumns),
    output (spectrum, (int) ((juce::jmax ((juce::int64) 1, totalSamples) + numColumns - 1) / numColumns), numColumns)
{
}

void SpectrogramPlot::addBlock (const juce::AudioBuffer<float>& inputAudio, const juce::AudioBuffer<float>& outputAudio, int numSamples)
{
    input.push (inputAudio, numSamples);
    output.push (outputAudio, numSamples);
}

juce::Image SpectrogramPlot::draw (const std::vector<HoldSchedule::Span>& holdSpans,
                                   const juce::String& inputTitle,
                                   const juce::String& outputTitle)
{
    input.finish();
    output.finish();

    const auto width = leftMargin + plotWidth + rightMargin;
    const auto panelHeight = titleHeight + plotHeight;
    juce::Image image (juce::Image::RGB, width, 2 * panelHeight + axisHeight, true);
    juce::Graphics g (image);
    g.fillAll (background);

    const std::pair<const Analyser*, juce::String> panels[] = { { &input, inputTitle }, { &output, outputTitle } };

    for (int index = 0; index < 2; ++index)
    {
        const juce::Rectangle<int> area (leftMargin, index * panelHeight + titleHeight, plotWidth, plotHeight);

        g.setColour (juce::Colours::white);
        g.setFont (fontOfHeight (15.0f));
        g.drawText (panels[index].second,
                    area.getX(),
                    area.getY() - titleHeight,
                    plotWidth,
                    titleHeight - 8,
                    juce::Justification::bottomLeft);

        drawSpectrogram (g, *panels[index].first, area);
        drawFrequencyAxis (g, area);
        drawHoldSpans (g, holdSpans, area);
    }

    drawTimeAxis (g, { leftMargin, 2 * panelHeight, plotWidth, axisHeight });

    if (! holdSpans.empty())
    {
        g.setColour (holdMark);
        g.fillRect (width - rightMargin - 150, 14, 16, 4);
        g.setFont (fontOfHeight (13.0f));
        g.setColour (axisText);
        g.drawText ("hold pressed", width - rightMargin - 128, 6, 128, 20, juce::Justification::centredLeft);
    }

    return image;
}

void SpectrogramPlot::drawSpectrogram (juce::Graphics& g, const Analyser& analyser, juce::Rectangle<int> area) const
{
    juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);

    for (int x = 0; x < area.getWidth(); ++x)
    {
        const auto column = juce::jmin (numColumns - 1, x * numColumns / area.getWidth());

        for (int y = 0; y < area.getHeight(); ++y)
            pixels.setPixelColour (x, y, levelColour (analyser.getLevel (column, area.getHeight() - 1 - y)));
    }

    g.drawImageAt (picture, area.getX(), area.getY());
}

void SpectrogramPlot::drawFrequencyAxis (juce::Graphics& g, juce::Rectangle<int> area) const
{
    g.setFont (fontOfHeight (12.0f));

    for (const auto frequency : { 100.0, 1000.0, 10000.0 })
    {
        if (frequency > highestFrequency)
            continue;

        const auto position = std::log (frequency / lowestFrequency) / std::log (highestFrequency / lowestFrequency);
        const auto y = area.getBottom() - (int) std::round (position * area.getHeight());

        g.setColour (axisText.withAlpha (0.35f));
        g.drawHorizontalLine (y, (float) area.getX(), (float) area.getRight());
        g.setColour (axisText);
        g.drawText (frequency >= 1000.0 ? juce::String ((int) (frequency / 1000.0)) + " kHz" : juce::String ((int) frequency) + " Hz",
                    0,
                    y - 8,
                    area.getX() - 8,
                    16,
                    juce::Justification::centredRight);
    }
}

void SpectrogramPlot::drawTimeAxis (juce::Graphics& g, juce::Rectangle<int> area) const
{
    const auto step = tickStep (totalSeconds, 12);
    g.setFont (fontOfHeight (12.0f));
    g.setColour (axisText);

    for (int tick = 0; tick * step <= totalSeconds + 1e-9; ++tick)
    {
        const auto x = xForSeconds (tick * step, area);
        g.drawVerticalLine ((int) x, (float) area.getY(), (float) area.getY() + 5.0f);
        g.drawText (juce::String (tick * step, step < 1.0 ? 1 : 0) + " s",
                    (int) x - 40,
                    area.getY() + 6,
                    80,
                    16,
                    juce::Justification::centred);
    }
}

void SpectrogramPlot::drawHoldSpans (juce::Graphics& g, const std::vector<HoldSchedule::Span>& spans, juce::Rectangle<int> area) const
{
    for (const auto& span : spans)
    {
        const auto start = xForSeconds (span.start, area);
        const auto end = juce::jmax (start + 1.0f, xForSeconds (juce::jmin (span.end, totalSeconds), area));

        g.setColour (holdMark);
        g.fillRect (start, (float) area.getY() - 6.0f, end - start, 4.0f);

        g.setColour (holdMark.withAlpha (0.8f));
        const float dashes[] = { 4.0f, 4.0f };
        g.drawDashedLine ({ start, (float) area.getY(), start, (float) area.getBottom() }, dashes, 2, 1.0f);
        g.drawDashedLine ({ end, (float) area.getY(), end, (float) area.getBottom() }, dashes, 2, 1.0f);
    }
}

float SpectrogramPlot::xForSeconds (double seconds, juce::Rectangle<int> area) const noexcept
{
    return (float) (area.getX() + juce::jlimit (0.0, 1.0, seconds / totalSeconds) * area.getWidth());
}

//==============================================================================
SpectrogramPlot::Spectrum::Spectrum (double sampleRate, double lowest, double highest, int numRows) :
    size (sampleRate > 50000.0 ? 4096 : 2048),
    window ((size_t) size),
    frame (fftwf_alloc_real ((size_t) size)),
    bins (fftwf_alloc_complex ((size_t) size / 2 + 1)),
    plan (fftwf_plan_dft_r2c_1d (size, frame, bins, FFTW_ESTIMATE))
{
    for (size_t index = 0; index < window.size(); ++index)
        window[index] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) index / (float) size);

    const auto binWidth = sampleRate / size;
    const auto lastBin = (size_t) size / 2;

    for (int row = 0; row < numRows; ++row)
    {
        const auto low = lowest * std::pow (highest / lowest, (double) row / numRows);
        const auto high = lowest * std::pow (highest / lowest, (double) (row + 1) / numRows);
        const auto first = juce::jlimit ((size_t) 1, lastBin, (size_t) std::round (low / binWidth));
        rowBins.emplace_back (first, juce::jlimit (first, lastBin, (size_t) std::round (high / binWidth)));
    }
}

SpectrogramPlot::Spectrum::~Spectrum()
{
    fftwf_destroy_plan (plan);
    fftwf_free (bins);
    fftwf_free (frame);
}

void SpectrogramPlot::Spectrum::analyse (const std::vector<float>& ring, size_t oldest, float* rowLevels)
{
    const auto older = ring.size() - oldest;
    std::copy (ring.begin() + (std::ptrdiff_t) oldest, ring.end(), frame);
    std::copy (ring.begin(), ring.begin() + (std::ptrdiff_t) oldest, frame + older);
    juce::FloatVectorOperations::multiply (frame, window.data(), size);
    fftwf_execute (plan);

    // A full-scale sine reads 0 dB: a Hann window keeps a quarter of the size in its peak bin.
    const auto fullScalePower = (float) size * (float) size / 16.0f;

    for (const auto& [first, last] : rowBins)
    {
        auto peakPower = 0.0f;

        for (auto bin = first; bin <= last; ++bin)
            peakPower = juce::jmax (peakPower, bins[bin][0] * bins[bin][0] + bins[bin][1] * bins[bin][1]);

        *rowLevels++ = peakPower > 0.0f ? juce::jmax (floorDecibels, 10.0f * std::log10 (peakPower / fullScalePower)) : floorDecibels;
    }
}

//==============================================================================
SpectrogramPlot::Analyser::Analyser (Spectrum& spectrumToUse, int hopSize, int columns) :
    spectrum (spectrumToUse),
    ring ((size_t) spectrumToUse.getSize(), 0.0f),
    levels ((size_t) columns * plotHeight, floorDecibels),
    hop (juce::jmax (1, hopSize)),
    numColumns (columns),
    nextColumnEnd (hop / 2 + spectrumToUse.getSize() / 2)
{
}

void SpectrogramPlot::Analyser::push (const juce::AudioBuffer<float>& audio, int numSamples)
{
    const auto gain = 1.0f / (float) audio.getNumChannels();

    for (int offset = 0; offset < numSamples;)
    {
        const auto count = nextStretch (numSamples - offset);
        auto* destination = ring.data() + writeIndex;

        juce::FloatVectorOperations::copyWithMultiply (destination, audio.getReadPointer (0, offset), gain, count);

        for (int channel = 1; channel < audio.getNumChannels(); ++channel)
            juce::FloatVectorOperations::addWithMultiply (destination, audio.getReadPointer (channel, offset), gain, count);

        advance (count);
        offset += count;
    }
}

void SpectrogramPlot::Analyser::finish()
{
    while (columnsDone < numColumns)
    {
        const auto count = nextStretch (std::numeric_limits<int>::max());
        std::fill_n (ring.begin() + (std::ptrdiff_t) writeIndex, count, 0.0f);
        advance (count);
    }
}

float SpectrogramPlot::Analyser::getLevel (int column, int row) const noexcept { return levels[(size_t) (column * plotHeight + row)]; }

int SpectrogramPlot::Analyser::nextStretch (int available) const noexcept
{
    const auto toColumn = nextColumnEnd - samplesSeen;
    const auto toWrap = (juce::int64) (ring.size() - writeIndex);
    return (int) juce::jmin ((juce::int64) available, toColumn, toWrap);
}

void SpectrogramPlot::Analyser::advance (int count)
{
    writeIndex = (writeIndex + (size_t) count) & (ring.size() - 1);
    samplesSeen += count;

    if (samplesSeen != nextColumnEnd)
        return;

    if (columnsDone < numColumns)
        spectrum.analyse (ring, writeIndex, levels.data() + (size_t) columnsDone++ * plotHeight);

    nextColumnEnd += hop;
}
