/*
 * Condenses a stereo render, while it runs, into one entry per pixel column, then draws input
 * waveform, output waveform and output spectrogram as one picture. RenderSketch::add() updates the
 * columns' sample spans and hands a mono mix to push(), which keeps the latest frame in a ring
 * buffer and has analyseColumn() compute a spectrogram column as soon as its frame is complete.
 * finish() belongs after the last add(), because frames centred near the end still wait for
 * samples beyond it. drawRenderPicture() then only reads the sketch. Gathering and drawing share
 * panelWidth and spectrumHeight as array dimensions, so an entry maps to a pixel without
 * resampling.
 */
#include "render/RenderPicture.h"

#include <array>
#include <cmath>
#include <complex>
#include <vector>

namespace zarva::render
{
namespace
{
// Layout, in pixels.
constexpr int pictureWidth = 1200;
constexpr int margin = 16;
constexpr int axisWidth = 64; // room for the value labels left of each panel
constexpr int headerHeight = 64;
constexpr int waveHeight = 150;
constexpr int spectrumHeight = 300;
constexpr int panelGap = 30;
constexpr int timeAxisHeight = 34;
// Must match the steps of y in drawRenderPicture(). Here it is 64 + 2 * 180 + 300 + 34 + 16 = 774;
// the spectrogram ends at 739, which leaves room for the time labels.
constexpr int pictureHeight = headerHeight + 2 * (waveHeight + panelGap) + spectrumHeight + timeAxisHeight + margin;

// Spectrogram scale.
constexpr double lowestHz = 30.0;
// Both the bottom of the colour scale and the level of spectrogram cells not yet analysed.
// drawSpectrogram() divides by its negation, so it has to stay below zero, and the spectrogram's
// title spells the value out as text.
constexpr float floorDb = -100.0f;

const juce::Colour ink { 5, 5, 5 };
const juce::Colour paper { 255, 255, 255 };
const juce::Colour rule { 215, 215, 210 };
const juce::Colour rightChannel { 200, 40, 30 };

juce::Font font (float height, bool bold = false)
{
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}

// A dark-to-light heat scale (black, purple, red, orange, pale yellow).
juce::Colour heat (float level)
{
    static const std::array<juce::Colour, 5> stops { juce::Colour (0, 0, 4), juce::Colour (80, 18, 123),
                                                     juce::Colour (182, 54, 121), juce::Colour (251, 136, 97),
                                                     juce::Colour (252, 253, 191) };
    // Position on the scale counted in stops: level 0.6 gives 2.4, which is 40 % of the way from
    // stop 2 to stop 3. Levels outside 0 to 1 take the end colours.
    const float at = juce::jlimit (0.0f, 1.0f, level) * static_cast<float> (stops.size() - 1);
    // Capped at the last but one stop so that index + 1 exists; level 1 gives index 3 with
    // fraction 1, the final colour.
    const auto index = juce::jmin (static_cast<size_t> (at), stops.size() - 2);
    return stops[index].interpolatedWith (stops[index + 1], at - static_cast<float> (index));
}

// In-place radix-2 FFT; the size is a power of two.
void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // Reorders the input by bit-reversed index, which the in-place butterflies below rely on. j
    // counts upwards with its carry running from the top bit down: for n = 8 it goes 4, 2, 6, 1
    // and so on.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Each pair is met twice, so swapping only when i is the smaller keeps the second visit
        // from undoing the first.
        if (i < j)
            std::swap (a[i], a[j]);
    }
    // Merges pairs of finished half-length transforms into one of twice the length until a single
    // transform covers the whole array.
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = -juce::MathConstants<double>::twoPi / static_cast<double> (length);
        const std::complex<double> turn (std::cos (angle), std::sin (angle));
        for (size_t i = 0; i < n; i += length)
        {
            std::complex<double> w (1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k, w *= turn)
            {
                const auto u = a[i + k];
                // The lower half is read before either slot is overwritten, since both results go
                // back into the places of their inputs.
                const auto v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
        }
    }
}

constexpr int panelLeft = margin + axisWidth;
constexpr int panelWidth = pictureWidth - panelLeft - margin;

struct TimeAxis
{
    juce::int64 totalSamples;
    juce::Rectangle<int> span; // the horizontal extent shared by all panels
};

// The column of the time axis that a sample falls in.
int columnOf (juce::int64 sample, juce::int64 totalSamples)
{
    // Samples at or past the announced end land in the last column instead of outside the arrays.
    // totalSamples must not be zero, which the RenderSketch constructor ensures.
    return static_cast<int> (juce::jmin<juce::int64> (panelWidth - 1, sample * panelWidth / totalSamples));
}

// Start of a column's share of the render, rounded down. Passing panelWidth is allowed and yields
// totalSamples, which frameEndOf() needs for the last column.
juce::int64 firstSampleOf (int column, juce::int64 totalSamples)
{
    return static_cast<juce::int64> (column) * totalSamples / panelWidth;
}

// Logarithmic scale from Nyquist at row 0 down to lowestHz at row spectrumHeight. At 48 kHz, row
// 150 is the geometric middle, about 849 Hz. A row covers the band from hzAtRow (row + 1) up to
// hzAtRow (row).
double hzAtRow (double row, double sampleRate)
{
    const double nyquist = sampleRate / 2.0;
    return lowestHz * std::pow (nyquist / lowestHz, 1.0 - row / spectrumHeight);
}

void drawFrame (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& name)
{
    g.setColour (ink);
    g.setFont (font (14.0f, true));
    g.drawText (name, area.getX(), area.getY() - 20, area.getWidth(), 18, juce::Justification::centredLeft);
    // Drawn one pixel outside the area, so the border covers no data. The name sits in the gap
    // above the panel.
    g.drawRect (area.expanded (1), 1);
}

// spans points to two vectors, left then right, each with at least as many entries as the area is
// wide.
void drawWaveform (juce::Graphics& g, juce::Rectangle<int> area, const std::vector<RenderSketch::Span>* spans,
                   const juce::String& name)
{
    g.setColour (rule);
    for (const float level : { -0.5f, 0.0f, 0.5f })
        g.drawHorizontalLine (area.getY() +
                                  juce::roundToInt ((0.5f - 0.5f * level) * static_cast<float> (area.getHeight())),
                              static_cast<float> (area.getX()), static_cast<float> (area.getRight()));

    g.setFont (font (12.0f));
    g.setColour (ink);
    for (const float level : { -1.0f, 0.0f, 1.0f })
        g.drawText (juce::String (level, 0), area.getX() - axisWidth,
                    area.getY() + juce::roundToInt ((0.5f - 0.5f * level) * static_cast<float> (area.getHeight())) - 8,
                    axisWidth - 6, 16, juce::Justification::centredRight);

    const auto yOf = [&area] (float sample)
    {
        return static_cast<float> (area.getY()) +
               (0.5f - 0.5f * juce::jlimit (-1.0f, 1.0f, sample)) * static_cast<float> (area.getHeight());
    };

    for (int channel = 0; channel < 2; ++channel)
    {
        g.setColour (channel == 0 ? ink.withAlpha (0.85f) : rightChannel.withAlpha (0.6f));
        for (int column = 0; column < area.getWidth(); ++column)
        {
            const auto& span = spans[channel][static_cast<size_t> (column)];
            if (span.lowest > span.highest)
                continue; // no sample fell in this column
            const float top = yOf (span.highest);
            const float bottom = yOf (span.lowest);
            // At least one pixel high, so silence or a constant level still shows as a line. The
            // right channel is drawn over the left and is translucent to let it show through.
            g.fillRect (static_cast<float> (area.getX() + column), top, 1.0f, juce::jmax (1.0f, bottom - top));
        }
    }

    g.setFont (font (12.0f, true));
    g.setColour (ink);
    g.drawText ("L", area.getRight() - 44, area.getY() - 20, 20, 18, juce::Justification::centredRight);
    g.setColour (rightChannel);
    g.drawText ("R", area.getRight() - 20, area.getY() - 20, 20, 18, juce::Justification::centredRight);

    drawFrame (g, area, name);
}

// Writes pixels straight into the image. levelsDb is stored column after column with
// spectrumHeight entries each, so the area must have that height and no more columns than were
// stored. A level of -40 dB becomes 0.6 on the heat scale.
void drawSpectrogram (juce::Image& picture, juce::Rectangle<int> area, const std::vector<float>& levelsDb)
{
    juce::Image::BitmapData pixels (picture, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                    juce::Image::BitmapData::writeOnly);
    for (int column = 0; column < area.getWidth(); ++column)
        for (int row = 0; row < area.getHeight(); ++row)
            pixels.setPixelColour (
                column, row,
                heat ((levelsDb[static_cast<size_t> (column * spectrumHeight + row)] - floorDb) / -floorDb));
}

void drawFrequencyLabels (juce::Graphics& g, juce::Rectangle<int> area, double sampleRate)
{
    const double nyquist = sampleRate / 2.0;
    g.setFont (font (12.0f));
    for (const double hz : { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
    {
        if (hz >= nyquist)
            break;
        // The inverse of hzAtRow(), so the two must change together or labels drift from the data.
        // At 48 kHz, 1 kHz lies 143 pixels below the top.
        const auto y =
            area.getY() +
            juce::roundToInt ((1.0 - std::log (hz / lowestHz) / std::log (nyquist / lowestHz)) * area.getHeight());
        g.setColour (ink);
        g.drawText (hz >= 1000.0 ? juce::String (hz / 1000.0, 0) + " kHz" : juce::String (hz, 0) + " Hz",
                    area.getX() - axisWidth, y - 8, axisWidth - 6, 16, juce::Justification::centredRight);
        g.drawHorizontalLine (y, static_cast<float> (area.getX() - 4), static_cast<float> (area.getX()));
    }
}

void drawTimeAxis (juce::Graphics& g, const TimeAxis& axis, int y, double sampleRate)
{
    const double seconds = static_cast<double> (axis.totalSamples) / sampleRate;
    double step = 0.1;
    // Takes the finest step that gives at most 14 intervals: 4 seconds would need 20 steps of 0.2,
    // so 0.5 is chosen, with 8.
    for (const double candidate : { 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0 })
        if (seconds / candidate <= 14.0)
        {
            step = candidate;
            break;
        }

    g.setColour (ink);
    g.setFont (font (12.0f));
    // The small slack keeps a tick that falls exactly on the end: 3 * 0.1 is slightly more than
    // 0.3 in floating point and would otherwise be dropped.
    for (int i = 0; i * step <= seconds + 1.0e-9; ++i)
    {
        const auto x = axis.span.getX() + juce::roundToInt (i * step / seconds * axis.span.getWidth());
        g.drawVerticalLine (x, static_cast<float> (y), static_cast<float> (y + 5));
        g.drawText (juce::String (i * step, step < 1.0 ? 1 : 0) + (i == 0 ? " s" : ""), x - 30, y + 6, 60, 16,
                    juce::Justification::centred);
    }
}
} // namespace

// Expects a sketch that has been finished; columns not yet analysed would appear at the floor
// level.
juce::Image drawRenderPicture (const RenderSketch& sketch, const juce::String& title, const juce::String& caption)
{
    juce::Image picture (juce::Image::RGB, pictureWidth, pictureHeight, true);
    juce::Graphics g (picture);
    g.fillAll (paper);

    g.setColour (ink);
    g.setFont (font (20.0f, true));
    g.drawText (title, margin, margin - 4, pictureWidth - 2 * margin, 24, juce::Justification::centredLeft);
    g.setFont (font (13.0f));
    g.drawText (caption, margin, margin + 20, pictureWidth - 2 * margin, 18, juce::Justification::centredLeft);

    const TimeAxis axis { sketch.totalSamples, { panelLeft, 0, panelWidth, 1 } };

    int y = headerHeight + panelGap / 2;
    drawWaveform (g, { panelLeft, y, panelWidth, waveHeight }, sketch.input, "Input");
    y += waveHeight + panelGap;
    drawWaveform (g, { panelLeft, y, panelWidth, waveHeight }, sketch.output, "Output");
    y += waveHeight + panelGap;

    const juce::Rectangle<int> spectrum { panelLeft, y, panelWidth, spectrumHeight };
    drawSpectrogram (picture, spectrum, sketch.spectrumDb);
    drawFrequencyLabels (g, spectrum, sketch.sampleRate);
    drawFrame (g, spectrum, "Output spectrogram (-100 to 0 dBFS)");

    drawTimeAxis (g, axis, spectrum.getBottom() + 2, sketch.sampleRate);
    return picture;
}

//==============================================================================
RenderSketch::RenderSketch (juce::int64 totalSamplesIn, juce::int64 inputSamplesIn, double sampleRateIn)
    : totalSamples (juce::jmax<juce::int64> (1, totalSamplesIn)),
      inputSamples (inputSamplesIn),
      sampleRate (sampleRateIn),
      spectrumDb (static_cast<size_t> (panelWidth * spectrumHeight), floorDb)
{
    for (auto* spans : { input, output })
        for (int channel = 0; channel < 2; ++channel)
            spans[channel].resize (static_cast<size_t> (panelWidth));

    // About 85 ms frames, a power of two long.
    frameLength = 256;
    // Gives 4096 samples at both 44.1 and 48 kHz, and 8192 at 96 kHz. fft() depends on the power
    // of two.
    while (static_cast<double> (frameLength) < 0.085 * sampleRate)
        frameLength <<= 1;
    history.assign (frameLength, 0.0);
    window.resize (frameLength);
    windowSum = 0.0;
    // A Hann window, which fades the frame's ends to limit leakage between bins. Its sum is kept
    // to scale the levels in analyseColumn().
    for (size_t i = 0; i < frameLength; ++i)
        windowSum += window[i] = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * static_cast<double> (i) /
                                                       static_cast<double> (frameLength));
}

// Position just past the frame centred on the column. It never decreases from one column to the
// next, which lets push() handle them in order. For 192000 samples at 48 kHz, column 0 is centred
// on 86 and ends at 2134.
juce::int64 RenderSketch::frameEndOf (int column) const
{
    const auto centre = (firstSampleOf (column, totalSamples) + firstSampleOf (column + 1, totalSamples)) / 2;
    return centre + static_cast<juce::int64> (frameLength / 2);
}

// Blocks must arrive in order, as seen carries the position across calls. Both buffers need two
// channels, with count samples in the output and input data wherever seen is below inputSamples.
void RenderSketch::add (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const auto at = static_cast<size_t> (columnOf (seen, totalSamples));
        for (int channel = 0; channel < 2; ++channel)
        {
            // Past the input's end, in the tail, nothing is included, so those columns stay empty
            // and drawWaveform() skips them.
            if (seen < inputSamples)
                input[channel][at].include (in.getSample (channel, i));
            output[channel][at].include (out.getSample (channel, i));
        }
        // Comes last because push() advances seen, which the lines above use as this sample's
        // position.
        push (0.5 * (static_cast<double> (out.getSample (0, i)) + out.getSample (1, i)));
    }
}

void RenderSketch::finish()
{
    // Frames reaching past the end see silence there.
    while (nextColumn < panelWidth)
        push (0.0);
}

void RenderSketch::push (double mono)
{
    history[static_cast<size_t> (seen % static_cast<juce::int64> (frameLength))] = mono;
    ++seen;
    // A loop, because in a render with fewer samples than columns several columns share one frame
    // end. Analysing right when seen reaches that end matters: the ring then holds exactly the
    // samples needed, before later ones overwrite them.
    while (nextColumn < panelWidth && frameEndOf (nextColumn) <= seen)
        analyseColumn (nextColumn++);
}

void RenderSketch::analyseColumn (int column)
{
    const auto end = frameEndOf (column);
    const auto length = static_cast<juce::int64> (frameLength);
    std::vector<std::complex<double>> frame (frameLength);
    for (size_t i = 0; i < frameLength; ++i)
    {
        const auto at = end - length + static_cast<juce::int64> (i);
        // Early frames begin before the render, at negative positions, and read silence there.
        const double sample = at >= 0 && at >= seen - length ? history[static_cast<size_t> (at % length)] : 0.0;
        frame[i] = sample * window[i];
    }
    fft (frame);

    // A full-scale sine reads 0 dBFS.
    std::vector<float> levelDb (frameLength / 2 + 1);
    // A sine's energy splits between positive and negative frequencies, so a bin reaches amplitude
    // * windowSum / 2, which the factor undoes. The tiny addend keeps the logarithm finite: pure
    // silence gives -240 dB, which the floor below raises to -100.
    for (size_t bin = 0; bin < levelDb.size(); ++bin)
        levelDb[bin] = static_cast<float> (20.0 * std::log10 (std::abs (frame[bin]) * 2.0 / windowSum + 1.0e-12));

    const double binHz = sampleRate / static_cast<double> (frameLength);
    for (int row = 0; row < spectrumHeight; ++row)
    {
        // The loudest bin within the row's band (at least the nearest one).
        const auto lowBin = static_cast<size_t> (hzAtRow (row + 1, sampleRate) / binHz);
        // Low rows are narrower than a bin: at 48 kHz a bin spans 11.7 Hz, so the bottom row reads
        // bin 2 alone, and neighbouring rows may repeat it. The top row covers bins 2002 to 2048,
        // where taking the maximum keeps a narrow peak visible.
        const auto highBin = juce::jmax (lowBin, static_cast<size_t> (hzAtRow (row, sampleRate) / binHz));
        float loudest = floorDb;
        for (size_t bin = lowBin; bin <= juce::jmin (highBin, levelDb.size() - 1); ++bin)
            loudest = juce::jmax (loudest, levelDb[bin]);
        spectrumDb[static_cast<size_t> (column * spectrumHeight + row)] = loudest;
    }
}

bool writePng (juce::OutputStream& stream, const juce::Image& picture)
{
    juce::PNGImageFormat png;
    return png.writeImageToStream (picture, stream);
}
} // namespace zarva::render
