/*
 * Synthesises a short stereo phrase of plucked notes and claps, and repeats it to fill a requested
 * length. makePhrase mixes the sounds from pluck and clap into one buffer through addAt and then
 * sets the level; the two public functions return that phrase once or looped. One Noise generator,
 * with a fixed start, is shared by all sounds of a phrase. The same sample rate therefore repeats
 * the same material, while changing the order of the sounds changes their samples.
 */
#include "render/DemoMaterial.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace zarva::render
{
namespace
{
constexpr double beatSeconds = 0.5; // 120 BPM
constexpr double eighthSeconds = beatSeconds / 2.0;
constexpr double noteRingSeconds = 1.2; // cut short, with a fade, at the end of the phrase
constexpr float peakLevel = 0.5f;       // -6 dBFS

// The phrase in eighth notes: A minor, then F to G, ending on a high E (MIDI notes; 0 is a rest).
constexpr int phrase[] = { 57, 60, 64, 69, 72, 69, 64, 60, 53, 57, 60, 65, 67, 71, 76, 0 };
// Counted in beats from 0, so the first clap falls at 0.5 s and the last at 3.5 s.
constexpr double clapBeats[] = { 1.0, 3.0, 5.0, 7.0 };

class Noise
{
public:
    float next() noexcept
    {
        // Relies on unsigned arithmetic wrapping at 32 bits.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits, 0 to 16777215, fit a float exactly; dividing by 2^23 and subtracting
        // 1 gives -1 up to just below 1.
        return static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
    }

private:
    std::uint32_t state = 0x2545f491u;
};

double hzOf (int midiNote)
{
    // Twelve semitones double the frequency: note 57 lies 12 below 69 and gives 220 Hz.
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}

// A plucked string (Karplus-Strong): a soft noise burst circulating in a delay
// line one period long, averaged and damped on every pass.
std::vector<float> pluck (double sampleRate, double hz, double seconds, Noise& noise)
{
    const auto period = static_cast<size_t> (juce::jmax (2.0, std::round (sampleRate / hz - 0.5)));
    std::vector<float> ring (period);
    float smoothed = 0.0f, mean = 0.0f;
    // Each sample moves half way from the last one to new noise, which softens the burst. The
    // chained assignment stores that value and adds it to the sum.
    for (auto& s : ring)
        mean += s = smoothed += 0.5f * (noise.next() - smoothed);
    mean /= static_cast<float> (period);
    for (auto& s : ring)
        s -= mean; // no offset to ring on

    const auto length = static_cast<size_t> (seconds * sampleRate);
    const auto fade = static_cast<size_t> (0.05 * sampleRate);
    std::vector<float> out (length);
    for (size_t i = 0; i < length; ++i)
    {
        const size_t at = i % period;
        const float next = ring[(at + 1) % period];
        out[i] = ring[at];
        // Neighbours that differ cancel, so high partials die first: 1 and -1 give 0, while 1 and
        // 1 give 0.996.
        ring[at] = 0.996f * 0.5f * (ring[at] + next);
        // Fades the last 50 ms. Written as a sum because length - fade would wrap around for a
        // note shorter than the fade.
        if (i + fade > length)
            out[i] *= static_cast<float> (length - i) / static_cast<float> (fade);
    }
    return out;
}

// A hand clap: three quick noise bursts and a short decaying body, through a
// band-pass around 1.2 kHz.
std::vector<float> clap (double sampleRate, Noise& noise)
{
    const auto length = static_cast<size_t> (0.25 * sampleRate);
    const double burstGap = 0.009 * sampleRate;
    std::vector<float> out (length);

    // State-variable band-pass.
    const auto f = static_cast<float> (2.0 * std::sin (juce::MathConstants<double>::pi * 1200.0 / sampleRate));
    const float damping = 0.7f;
    float low = 0.0f, band = 0.0f;

    for (size_t i = 0; i < length; ++i)
    {
        const auto t = static_cast<double> (i);
        // The body starts at 27 ms, where a fourth burst would fall. Without the condition the
        // exponential would be above 1 before that point.
        double envelope =
            0.6 * std::exp (-(t - 3.0 * burstGap) / (0.05 * sampleRate)) * (t >= 3.0 * burstGap ? 1.0 : 0.0);
        for (int burst = 0; burst < 3; ++burst)
        {
            const double since = t - burst * burstGap;
            // Bursts start at 0, 9 and 18 ms and fall to about 1% before the next, so they are
            // heard apart.
            if (since >= 0.0)
                envelope += std::exp (-since / (0.002 * sampleRate));
        }

        const float input = static_cast<float> (envelope) * noise.next();
        // The order matters: low takes the previous band value, and high takes the new low.
        low += f * band;
        const float high = input - low - damping * band;
        band += f * high;
        out[i] = band;
    }
    return out;
}

void addAt (juce::AudioBuffer<float>& into, const std::vector<float>& sound, double startSeconds, double sampleRate,
            float gainLeft, float gainRight)
{
    const auto start = static_cast<int> (std::round (startSeconds * sampleRate));
    // Cuts a sound that runs past the end; a start beyond the end makes the count negative and
    // adds nothing.
    const int count = juce::jmin (static_cast<int> (sound.size()), into.getNumSamples() - start);
    for (int i = 0; i < count; ++i)
    {
        into.addSample (0, start + i, gainLeft * sound[static_cast<size_t> (i)]);
        into.addSample (1, start + i, gainRight * sound[static_cast<size_t> (i)]);
    }
}

juce::AudioBuffer<float> makePhrase (double sampleRate)
{
    juce::AudioBuffer<float> out (2, static_cast<int> (std::round (demoPhraseSeconds * sampleRate)));
    // A new AudioBuffer holds undefined samples, and addAt only adds to what is there.
    out.clear();
    Noise noise;

    const int steps = static_cast<int> (std::size (phrase));
    for (int step = 0; step < steps; ++step)
    {
        if (phrase[step] == 0)
            continue;
        const double start = step * eighthSeconds;
        const auto sound =
            pluck (sampleRate, hzOf (phrase[step]), juce::jmin (noteRingSeconds, demoPhraseSeconds - start), noise);
        // Pan across the field in a slow sweep: left, centre-left, centre-right, right.
        const float pan = 0.5f + 0.35f * static_cast<float> ((step % 4) - 1.5) / 1.5f;
        // Square roots keep the summed power equal at each position: a pan of 0.15 gives gains of
        // about 0.92 and 0.39.
        addAt (out, sound, start, sampleRate, std::sqrt (1.0f - pan), std::sqrt (pan));
    }

    for (const double beat : clapBeats)
        addAt (out, clap (sampleRate, noise), beat * beatSeconds, sampleRate, 1.0f, 1.0f);

    // The level is set after mixing, since overlapping notes add up. A silent buffer is left alone
    // to avoid dividing by zero.
    const float peak = out.getMagnitude (0, out.getNumSamples());
    if (peak > 0.0f)
        out.applyGain (peakLevel / peak);
    return out;
}
} // namespace

juce::AudioBuffer<float> makeDemoPhrase (double sampleRate)
{
    return makePhrase (sampleRate);
}

juce::AudioBuffer<float> makeDemoMaterial (double sampleRate, double seconds)
{
    const auto phrase = makePhrase (sampleRate);
    // At least one sample, even for zero or negative seconds.
    const int length = juce::jmax (1, static_cast<int> (std::round (seconds * sampleRate)));

    juce::AudioBuffer<float> out (2, length);
    // The copies cover the whole buffer, the last one cut to fit, so it needs no clearing. Notes
    // fade out by the end of the phrase, which keeps them from clicking at the joins.
    for (int start = 0; start < length; start += phrase.getNumSamples())
    {
        const int count = juce::jmin (phrase.getNumSamples(), length - start);
        for (int channel = 0; channel < 2; ++channel)
            out.copyFrom (channel, start, phrase, channel, 0, count);
    }
    return out;
}
} // namespace zarva::render
