#include "engine/CaptureAnalysis.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <iterator>

namespace
{
using Complex = std::complex<double>;

constexpr double twoPi = 6.283185307179586476925;

// A peak's fit covers the bins within two of it: the Hann window's main lobe.
constexpr int peakRadius = 2;

// Bins closer than this to a partial lie in its main lobe and turn with it.
constexpr double lobeRadius = 2.0;

// A root farther than this from its peak is no partial of the peak's bins.
constexpr double farthestRoot = 3.0;

// Partials closer than this (about 3.5 Hz at every rate) would beat more slowly than a listener
// hears as roughness: they are held as one, at their frequencies' mean weighted by energy, up to
// a bin of partials in all.
constexpr double mergeDistance = 0.3;
constexpr double widestMerge = 1.0;

// A partial of a stereo pair belongs to each channel that carries at least this share of the
// peak's energy in it.
constexpr double memberShare = 0.01;

// A stereo peak whose joint fit leaves more than this unexplained is noise in either channel,
// not different partials in each: half of stereo noise's peaks leave more.
constexpr double refitLimit = 0.3;

// Below this the two partials' turns differ too little to split a bin between them.
constexpr double splitMargin = 0.05;

// A bin settles once every peak that can reach it has been fitted: a partial found at a peak
// lies within farthestRoot of it, and reaches bins lobeRadius and a merged bin beyond that.
constexpr int settleLag = 8;

// exp (2 pi i turns), with whole turns removed first so a large count of turns loses no precision.
Complex polarTurns (double turns)
{
    const double angle = twoPi * (turns - std::nearbyint (turns));
    return { std::cos (angle), std::sin (angle) };
}

// A rotation per half hop as a frequency in bins (a bin turns by an eighth per half hop), taken
// nearest the peak among the frequencies that turn alike.
double frequencyOf (Complex rotation, int peak)
{
    const double frequency = std::arg (rotation) * 8.0 / twoPi;
    return frequency + 8.0 * std::nearbyint ((peak - frequency) / 8.0);
}

// Bin k of an interleaved float spectrum as (real, imaginary) doubles.
__m128d binPair (const float* spectrum, int k)
{
    return _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (spectrum + 2 * k))));
}

double sumOf (__m128d pair) { return _mm_cvtsd_f64 (_mm_add_sd (pair, _mm_unpackhi_pd (pair, pair))); }

// The second lane less the first.
double differenceOf (__m128d pair) { return _mm_cvtsd_f64 (_mm_sub_sd (_mm_unpackhi_pd (pair, pair), pair)); }

// 1 / z for a z neither zero nor infinite, without the special cases of complex division.
Complex reciprocal (Complex z) { return std::conj (z) * (1.0 / std::norm (z)); }

void add (SpectralKernels::PeakSums& total, const SpectralKernels::PeakSums& part)
{
    total.earlier += part.earlier;
    total.middle += part.middle;
    total.later += part.later;
    total.middleEarlier += part.middleEarlier;
    total.laterMiddle += part.laterMiddle;
    total.laterEarlier += part.laterEarlier;
}
} // namespace

static_assert (std::size (SpectralKernels::ThreeFrames {}.spectra) == CaptureAnalysis::maxChannels
                   && std::size (SpectralKernels::ThreeFrames {}.spectra[0]) == CaptureAnalysis::framesPerChannel,
               "the peak test sees every frame of every channel");

void CaptureAnalysis::prepare (RealFft& transforms, const SpectralKernels& maths, const float* analysisWindow)
{
    fft = &transforms;
    kernels = &maths;
    window = analysisWindow;
    fftSize = transforms.getSize();
    numBins = fftSize / 2 + 1;

    for (auto& snapshot : snapshots)
        snapshot.assign ((size_t) (fftSize + fftSize / 4), 0.0f);

    for (int c = 0; c < maxChannels; ++c)
        for (int f = 0; f < framesPerChannel; ++f)
            frames.spectra[c][f] = transforms.forwardOutput (spectrumOf (c, f));

    frames.numBins = numBins;

    // At most two partials per peak and channel, and peaks are at least two bins apart.
    partials.assign ((size_t) numBins * maxChannels, {});
    peakMarks.assign ((size_t) numBins, 0);
    peakScratch.assign ((size_t) SpectralKernels::peakScratchArrays * (size_t) (numBins + 4), 0.0f);

    begin (1, 0.0);
}

void CaptureAnalysis::begin (int channelCount, double hopsAhead) noexcept
{
    channels = std::clamp (channelCount, 1, maxChannels);

    frames.channels = channels;
    framesAhead = hopsAhead;
    settledBins = 1;
    partialCount = 0;
    lockCursor.fill (0);
}

void CaptureAnalysis::takeSnapshot (int channel, const History& history) noexcept
{
    auto* snapshot = snapshots[(size_t) channel].data();
    const auto length = (std::int64_t) snapshots[(size_t) channel].size();
    const auto ringLength = (std::int64_t) history.mask + 1;
    std::fill (snapshot, snapshot + history.recordedFrom, 0.0f);
    std::fill (snapshot + history.recordedTo, snapshot + length, 0.0f);

    for (auto j = history.recordedFrom; j < history.recordedTo;)
    {
        const auto index = (history.first + j) & history.mask;
        const auto run = std::min (history.recordedTo - j, ringLength - index);
        std::copy (history.ring + index, history.ring + index + run, snapshot + j);
        j += run;
    }
}

void CaptureAnalysis::transformFrame (int channel, int frame) noexcept
{
    kernels->applyWindow (snapshots[(size_t) channel].data() + frame * (fftSize / 8), window, fftSize, fft->forwardInput());
    fft->performForward (spectrumOf (channel, frame));
}

std::pair<int, int> CaptureAnalysis::sweep (int first, int end, const HeldBins* held)
{
    // A peak's fit takes the two bins either side of it, short of DC and Nyquist.
    const int firstPeak = std::max (first, 2);
    const int endPeak = std::min (end, numBins - 2);

    if (firstPeak < endPeak)
    {
        markPeaks (firstPeak, endPeak);

        for (int k = firstPeak; k < endPeak; ++k)
            if (peakMarks[(size_t) k] != 0)
                findPartials (k);
    }

    const int from = settledBins;
    const int to = end >= numBins - 1 ? numBins - 1 : std::max (from, end - settleLag);

    for (int c = 0; c < channels; ++c)
    {
        // Each bin's own rotation first; the bins in a partial's lobe then take the partial's.
        SpectralKernels::LaterFrame frame;
        frame.spectrum = fft->forwardOutput (spectrumOf (c, 2));
        frame.earlierSpectrum = fft->forwardOutput (spectrumOf (c, 0));
        frame.magnitudes = held[c].magnitudes;
        frame.advances = held[c].advances;
        frame.phasors = held[c].phasors;
        frame.framesAhead = framesAhead;
        kernels->storeLaterBins (frame, from, to);
        lockBins (c, from, to, held[c]);
    }

    settledBins = to;
    return { from, to };
}

CaptureAnalysis::Complex CaptureAnalysis::bin (int channel, int frame, int k) const noexcept
{
    const auto* spectrum = frames.spectra[channel][frame];
    return { spectrum[2 * k], spectrum[2 * k + 1] };
}

void CaptureAnalysis::markPeaks (int first, int end) noexcept
{
    kernels->markPartialPeaks (frames, first, end, peakScratch.data(), peakMarks.data());
}

SpectralKernels::PeakSums CaptureAnalysis::channelSums (int channel, int first, int end) const noexcept
{
    const auto* e = frames.spectra[channel][0];
    const auto* m = frames.spectra[channel][1];
    const auto* l = frames.spectra[channel][2];

    // Each bin's parts as a pair of doubles, so every product of two is exact. Per pair of
    // frames, a x b holds the real part's two terms and a x swapped b the imaginary part's.
    auto earlier = _mm_setzero_pd(), middle = earlier, later = earlier;
    auto middleEarlier = earlier, middleEarlierSwapped = earlier, laterMiddle = earlier;
    auto laterMiddleSwapped = earlier, laterEarlier = earlier, laterEarlierSwapped = earlier;

    for (int k = first; k < end; ++k)
    {
        const auto eb = binPair (e, k), mb = binPair (m, k), lb = binPair (l, k);
        const auto es = _mm_shuffle_pd (eb, eb, 1), ms = _mm_shuffle_pd (mb, mb, 1);
        earlier = _mm_add_pd (earlier, _mm_mul_pd (eb, eb));
        middle = _mm_add_pd (middle, _mm_mul_pd (mb, mb));
        later = _mm_add_pd (later, _mm_mul_pd (lb, lb));
        middleEarlier = _mm_add_pd (middleEarlier, _mm_mul_pd (mb, eb));
        middleEarlierSwapped = _mm_add_pd (middleEarlierSwapped, _mm_mul_pd (mb, es));
        laterMiddle = _mm_add_pd (laterMiddle, _mm_mul_pd (lb, mb));
        laterMiddleSwapped = _mm_add_pd (laterMiddleSwapped, _mm_mul_pd (lb, ms));
        laterEarlier = _mm_add_pd (laterEarlier, _mm_mul_pd (lb, eb));
        laterEarlierSwapped = _mm_add_pd (laterEarlierSwapped, _mm_mul_pd (lb, es));
    }

    // a x conj (b) = (ar br + ai bi) + i (ai br - ar bi).
    return { sumOf (earlier),
             sumOf (middle),
             sumOf (later),
             { sumOf (middleEarlier), differenceOf (middleEarlierSwapped) },
             { sumOf (laterMiddle), differenceOf (laterMiddleSwapped) },
             { sumOf (laterEarlier), differenceOf (laterEarlierSwapped) } };
}

void CaptureAnalysis::findPartials (int peak)
{
    const int first = std::max (1, peak - peakRadius);
    const int end = std::min (numBins - 1, peak + peakRadius + 1);

    SpectralKernels::PeakSums sums[maxChannels];
    SpectralKernels::PeakSums joint;

    for (int c = 0; c < channels; ++c)
    {
        sums[c] = channelSums (c, first, end);
        add (joint, sums[c]);
    }

    Complex rotations[2];
    double unexplained = 1.0;
    const int count = kernels->partialsOfPeak (joint, rotations, unexplained);

    if (count > 0 || channels == 1)
    {
        addPartials (rotations, count, peak, 0, channels, sums, first, end);
        return;
    }

    // Channels carrying different partials here, which two partials in all fail to explain,
    // are fitted each on its own. Noise leaves much more unexplained; its peaks are not refitted.
    if (unexplained > refitLimit)
        return;

    for (int c = 0; c < channels; ++c)
        addPartials (rotations, kernels->partialsOfPeak (sums[c], rotations, unexplained), peak, c, c + 1, sums, first, end);
}

void CaptureAnalysis::addPartials (const Complex* rotations,
                                   int count,
                                   int peak,
                                   int firstChannel,
                                   int endChannel,
                                   const SpectralKernels::PeakSums* sums,
                                   int first,
                                   int end)
{
    double total = 0.0;

    for (int c = firstChannel; c < endChannel; ++c)
        total += sums[c].later;

    for (int which = 0; which < count; ++which)
    {
        const double frequency = frequencyOf (rotations[which], peak);

        if (std::abs (frequency - peak) > farthestRoot || frequency < 1.0 || frequency > numBins - 2)
            continue;

        double strength = 0.0;
        unsigned members = 0;

        for (int c = firstChannel; c < endChannel; ++c)
        {
            const double share = count == 1 ? sums[c].later : shareOf (c, rotations, which, first, end);

            if (share > memberShare * total)
            {
                strength += share;
                members |= 1u << c;
            }
        }

        if (members != 0)
            insertPartial (frequency, rotations[which], strength, members);
    }
}

double CaptureAnalysis::shareOf (int channel, const Complex* rotations, int which, int first, int end) const noexcept
{
    double energy = 0.0;

    // later = a + b and middle = a / rotation a + b / rotation b, for each bin.
    const Complex backOwn = reciprocal (rotations[which]);
    const Complex backOther = reciprocal (rotations[1 - which]);
    const Complex perDifference = reciprocal (backOwn - backOther);

    for (int k = first; k < end; ++k)
    {
        const auto later = bin (channel, 2, k);
        const auto middle = bin (channel, 1, k);
        energy += std::norm ((middle - later * backOther) * perDifference);
    }

    return std::isfinite (energy) ? energy : 0.0;
}

void CaptureAnalysis::insertPartial (double frequency, Complex rotation, double strength, unsigned members)
{
    int at = partialCount;
    while (at > 0 && partials[(size_t) at - 1].frequency > frequency)
        --at;

    // The nearer neighbour within merging distance takes it in, while their span stays narrow.
    Partial* nearest = nullptr;
    double nearestDistance = mergeDistance;

    for (const int index : { at - 1, at })
    {
        if (index < 0 || index >= partialCount)
            continue;

        auto& candidate = partials[(size_t) index];
        const double distance = std::abs (candidate.frequency - frequency);
        const double span = std::max (candidate.high, frequency) - std::min (candidate.low, frequency);

        if (distance < nearestDistance && span <= widestMerge && ! candidate.turnsKnown)
        {
            nearest = &candidate;
            nearestDistance = distance;
        }
    }

    if (nearest != nullptr)
    {
        const double total = nearest->strength + strength;
        nearest->frequency =
            total > 0.0 ? (nearest->frequency * nearest->strength + frequency * strength) / total : 0.5 * (nearest->frequency + frequency);
        nearest->low = std::min (nearest->low, frequency);
        nearest->high = std::max (nearest->high, frequency);
        nearest->strength = total;
        nearest->channels |= members;
        nearest->merged = true;
        return;
    }

    if (partialCount == (int) partials.size())
        return;

    std::move_backward (partials.begin() + at, partials.begin() + partialCount, partials.begin() + partialCount + 1);
    // A partial as fitted turns back by its rotation's conjugate, as its frequency's turn would.
    partials[(size_t) at] =
        Partial { frequency, frequency, frequency, strength, members, {}, std::conj (rotation) / std::abs (rotation), {}, false, false };
    ++partialCount;
}

void CaptureAnalysis::lockBins (int channel, int first, int end, const HeldBins& held)
{
    const unsigned member = 1u << channel;
    auto& cursor = lockCursor[(size_t) channel];
    Split split;

    for (int k = first; k < end; ++k)
    {
        while (cursor < partialCount && partials[(size_t) cursor].high + lobeRadius <= k)
            ++cursor;

        if (cursor == partialCount)
            break;

        // Bins short of the next partial's reach keep their own rotation: skip to its first.
        const double reach = partials[(size_t) cursor].frequency - lobeRadius - widestMerge;

        if (reach >= k)
        {
            k = (int) std::floor (reach);
            continue;
        }

        Partial* nearest = nullptr;
        Partial* second = nullptr;
        double nearestDistance = lobeRadius, secondDistance = lobeRadius;

        for (int j = cursor; j < partialCount && partials[(size_t) j].frequency - lobeRadius - widestMerge < k; ++j)
        {
            auto& partial = partials[(size_t) j];

            if ((partial.channels & member) == 0)
                continue;

            const double distance = std::max ({ 0.0, partial.low - k, k - partial.high });

            if (distance < nearestDistance)
            {
                second = nearest;
                secondDistance = nearestDistance;
                nearest = &partial;
                nearestDistance = distance;
            }
            else if (distance < secondDistance)
            {
                second = &partial;
                secondDistance = distance;
            }
        }

        if (nearest == nullptr)
            continue;

        // Neighbouring bins mostly share their two partials, and so the split between them.
        if (nearest != split.nearest || second != split.second)
            splitBetween (*nearest, second, split);

        lockBin (channel, k, split, held);
    }
}

void CaptureAnalysis::splitBetween (Partial& nearest, Partial* second, Split& split) noexcept
{
    computeTurns (nearest);
    split.nearest = &nearest;
    split.second = second;
    split.splits = false;

    if (second == nullptr)
        return;

    computeTurns (*second);
    const auto difference = nearest.halfBack - second->halfBack;

    if (std::norm (difference) > splitMargin * splitMargin)
    {
        split.splits = true;
        split.perDifference = reciprocal (difference);
    }
}

void CaptureAnalysis::lockBin (int channel, int k, const Split& split, const HeldBins& held) const noexcept
{
    const auto& nearest = *split.nearest;
    const auto later = bin (channel, 2, k);
    auto share = later;

    // Two partials: later = a + b and middle = a x halfBack a + b x halfBack b. The bin keeps a.
    if (split.splits)
        share = (bin (channel, 1, k) - later * split.second->halfBack) * split.perDifference;

    const double length = std::sqrt (std::norm (share));
    const auto magnitude = (float) length;
    const bool audible = std::isfinite (magnitude) && length > 0.0;

    held.magnitudes[k] = audible ? magnitude : 0.0f;
    held.advances[k] = nearest.advance;
    held.phasors[k] = audible ? share * (1.0 / length) * nearest.start : nearest.start;
}

void CaptureAnalysis::computeTurns (Partial& partial) const noexcept
{
    if (partial.turnsKnown)
        return;

    // A partial f bins up turns f quarter turns per hop: twice its turn back by half a hop,
    // the other way. Whole hops ahead, the start is that turn repeated. Merged partials turn at
    // their mean frequency.
    if (partial.merged)
        partial.halfBack = polarTurns (-partial.frequency * 0.125);

    partial.advance = std::conj (partial.halfBack * partial.halfBack);
    partial.start = SpectralKernels::isWholeHops (framesAhead) ? SpectralKernels::raise (partial.advance, (int) framesAhead)
                                                               : polarTurns (partial.frequency * 0.25 * framesAhead);
    partial.turnsKnown = true;
}
