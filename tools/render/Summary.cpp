/*
 * Words the figures of a finished render, either as lines to read or as a JSON object for scripts.
 * Nothing is measured here: both forms take their values from one RenderSummary and share
 * formatName for the file's format. They differ on missing values, which the text spells out as
 * "n/a" or "-inf" and the JSON gives as null. summaryJson only builds the object, and jsonDocument
 * turns it into the line to print.
 */
#include "render/Summary.h"

#include "render/Normalize.h"

#include <cmath>

namespace zarva::render
{
namespace
{
juce::String seconds (double s)
{
    return juce::String (s, 2) + " s";
}

// "24-bit" for WAV, "24-bit FLAC", "Opus, quality 6".
juce::String formatName (const RenderSummary& s)
{
    // A whole quality is shown without decimals, others with one: 6.0 gives "quality 6" and 6.5
    // gives "quality 6.5".
    if (host::isLossy (s.fileType))
        return host::nameOf (s.fileType) + ", quality " +
               juce::String (s.quality, juce::exactlyEqual (s.quality, std::round (s.quality)) ? 0 : 1);
    const juce::String bits =
        s.format == host::SampleFormat::float32 ? "32-bit float" : juce::String (host::bitsOf (s.format)) + "-bit";
    return s.fileType == host::FileType::wav ? bits : bits + " " + host::nameOf (s.fileType);
}

// Continues the words "... s tail" in the summary line, so each non-empty text starts with a comma
// and a reported tail adds nothing.
juce::String tailWords (const RenderSummary& s)
{
    switch (s.tail)
    {
    case RenderSummary::Tail::reported: return "";
    case RenderSummary::Tail::autoQuiet: return ", auto";
    case RenderSummary::Tail::autoCapped:
        return ", auto: capped, still sounding at the " + juce::String (s.tailLimitSeconds, 2) + " s limit";
    }
    return "";
}

// The integrated loudness may be absent and then reads "n/a", while the range is printed either
// way.
juce::String loudnessText (const LoudnessFigures& f)
{
    return "loudness " + (f.integratedLufs ? juce::String (*f.integratedLufs, 1) + " LUFS" : juce::String ("n/a")) +
           ", range " + juce::String (f.rangeLu, 1) + " LU, true peak " +
           (std::isfinite (f.truePeakDb) ? juce::String (f.truePeakDb, 1) + " dBTP" : juce::String ("-inf dBTP"));
}

// For example, 500 gives "500 Hz" and 4000 gives "4 kHz".
juce::String bandName (double centreHz)
{
    return centreHz >= 1000.0 ? juce::String (centreHz / 1000.0, 0) + " kHz" : juce::String (centreHz, 0) + " Hz";
}

// A figure rounded for reading, or null when it is not a finite number.
juce::var number (double value, int decimals)
{
    // An empty var is written as null, as JSON has no way to write infinity or NaN.
    if (! std::isfinite (value))
        return {};
    const double scale = std::pow (10.0, decimals);
    // With 2 decimals, 12.3456 becomes 1234.56, then 1235, then 12.35.
    return std::round (value * scale) / scale;
}

// Takes a linear level: 0.5 gives -6.02. Zero is caught before the logarithm, which would be minus
// infinity.
juce::var levelDb (double level)
{
    return level > 0.0 ? number (20.0 * std::log10 (level), 2) : juce::var();
}

// Judges the loudness measured at the end, not the gain applied, and allows the tolerance on
// either side. A render without an integrated loudness counts as not reached.
bool reachedTarget (const RenderSummary& s)
{
    return s.loudness.integratedLufs &&
           std::abs (*s.loudness.integratedLufs - s.normalizeAskedLufs) <= normalizeToleranceLu;
}

// Why the loudness reached is not the one asked: null when it is.
juce::var shortfall (const RenderSummary& s)
{
    // Only one reason is given, so the order of the tests decides: a render both held by the
    // ceiling and lowered for its encoder reports "ceiling". What none of the flags explains is
    // put down to encoding when the levels were measured on the decoded file, otherwise to
    // rounding.
    if (reachedTarget (s))
        return {};
    if (s.limitedByCeiling)
        return "ceiling";
    if (s.loweredForEncoderDb > 0.0)
        return "encoder overshoot";
    if (! s.gainSettled)
        return "gate steps";
    return s.decoded ? "encoding" : "rounding";
}
} // namespace

// For example, 0.5 gives "-6.0 dBFS".
juce::String decibelsText (double level)
{
    return level > 0.0 ? juce::String (20.0 * std::log10 (level), 1) + " dBFS" : juce::String ("-inf dBFS");
}

juce::String summaryText (const RenderSummary& s)
{
    juce::String text;
    // The first time is the whole output, then its parts: 10 s of input with a 2.5 s tail reads
    // "12.50 s at 48000 Hz (10.00 s + 2.50 s tail)". An impulse is named instead of timed, but its
    // length still counts in the total.
    text << s.output << ": " << seconds (s.inputSeconds + s.tailSeconds) << " at " << juce::String (s.sampleRate, 0)
         << " Hz (" << (s.impulse ? juce::String ("impulse") : seconds (s.inputSeconds)) << " + "
         << seconds (s.tailSeconds) << " tail" << tailWords (s) << "), " << formatName (s) << "; peak "
         << decibelsText (s.peak) << ", RMS " << decibelsText (s.rms) << "; " << loudnessText (s.loudness);
    // Each note depends on its own flag, so several can stand side by side, unlike the single
    // reason that shortfall gives in the JSON.
    if (s.normalizedByDb)
        text << ", normalized by " << juce::String (*s.normalizedByDb, 1) << " dB (asked "
             << juce::String (s.normalizeAskedLufs, 1) << " LUFS"
             << (s.limitedByCeiling ? "; limited by the " + juce::String (s.ceilingDbtp, 1) + " dBTP ceiling" : "")
             << (s.loweredForEncoderDb > 0.0
                     ? "; lowered " + juce::String (s.loweredForEncoderDb, 1) + " dB for the encoder's overshoot"
                     : "")
             << (s.gainSettled
                     ? ""
                     : "; no gain within " + juce::String (normalizeToleranceLu, 2) + " LU, as the gate steps")
             << (s.truePeakAboveLimit ? "; true peak above the ceiling" : "") << (s.decoded ? "; as decoded" : "")
             << ")";
    text << "; real-time factor "
         << (s.realTimeFactor ? juce::String (juce::roundToInt (*s.realTimeFactor)) + "x" : juce::String ("n/a"))
         << ", wall time " << seconds (s.wallSeconds) << "\n";

    // Padding the band names to 7 characters lines up the colons: "500 Hz" gets one space before
    // it and "4 kHz" two. Without decay bands nothing is added.
    for (const auto& band : s.decay)
        text << "RT60 " << bandName (band.centreHz).paddedLeft (' ', 7) << ": "
             << (band.rt60Seconds ? seconds (*band.rt60Seconds) : juce::String ("n/a (no 25 dB decay)")) << "\n";
    return text;
}

juce::var summaryJson (const RenderSummary& s)
{
    // A DynamicObject is reference counted: it is freed through the var that wraps it, so each one
    // made here must end up in a var.
    auto* loudness = new juce::DynamicObject();
    loudness->setProperty ("integrated_lufs",
                           s.loudness.integratedLufs ? number (*s.loudness.integratedLufs, 2) : juce::var());
    loudness->setProperty ("range_lu", number (s.loudness.rangeLu, 2));
    loudness->setProperty ("true_peak_dbtp", number (s.loudness.truePeakDb, 2));

    auto* o = new juce::DynamicObject();
    o->setProperty ("output", s.output);
    o->setProperty ("input", s.input);
    o->setProperty ("sample_rate", s.sampleRate);
    o->setProperty ("format", formatName (s));
    // Six decimals are finer than one sample, which lasts about 0.000021 s at 48000 Hz.
    o->setProperty ("seconds", number (s.inputSeconds + s.tailSeconds, 6));
    o->setProperty ("input_seconds", number (s.inputSeconds, 6));
    o->setProperty ("tail_seconds", number (s.tailSeconds, 6));
    o->setProperty ("tail_limit_seconds", number (s.tailLimitSeconds, 6));
    // These words are what scripts match on, and they differ from those in the summary line.
    o->setProperty ("tail", s.tail == RenderSummary::Tail::reported    ? "reported"
                            : s.tail == RenderSummary::Tail::autoQuiet ? "auto"
                                                                       : "auto: capped");
    o->setProperty ("peak_dbfs", levelDb (s.peak));
    o->setProperty ("rms_dbfs", levelDb (s.rms));
    o->setProperty ("loudness", juce::var (loudness));
    // Without normalizing these keys are left out altogether, not set to null, so a script has to
    // test that they exist.
    if (s.normalizedByDb)
    {
        o->setProperty ("normalized_by_db", number (*s.normalizedByDb, 2));
        o->setProperty ("normalize_asked_lufs", number (s.normalizeAskedLufs, 2));
        o->setProperty ("ceiling_dbtp", number (s.ceilingDbtp, 2));
        o->setProperty ("limited_by_ceiling", s.limitedByCeiling);
        o->setProperty ("true_peak_above_limit", s.truePeakAboveLimit);
        o->setProperty ("reached_target", reachedTarget (s));
        // Present but null when the target was reached.
        o->setProperty ("shortfall", shortfall (s));
        o->setProperty ("lowered_for_encoder_db", number (s.loweredForEncoderDb, 2));
        o->setProperty ("encodes", s.encodes);
        o->setProperty ("measured_as_decoded", s.decoded);
    }
    o->setProperty ("real_time_factor", s.realTimeFactor ? number (*s.realTimeFactor, 0) : juce::var());
    o->setProperty ("wall_seconds", number (s.wallSeconds, 3));
    // Left out when no decay was measured. A band without a decay time keeps its entry, with null
    // for the time, so the list still shows which bands were looked at.
    if (! s.decay.empty())
    {
        juce::Array<juce::var> bands;
        for (const auto& band : s.decay)
        {
            auto* b = new juce::DynamicObject();
            b->setProperty ("centre_hz", band.centreHz);
            b->setProperty ("rt60_seconds", band.rt60Seconds ? number (*band.rt60Seconds, 3) : juce::var());
            bands.add (juce::var (b));
        }
        o->setProperty ("rt60", bands);
    }
    return juce::var (o);
}

juce::String jsonDocument (const juce::var& document)
{
    // No spacing keeps the document on one line, so that line breaks can separate documents. Six
    // decimals match the finest rounding used in summaryJson.
    return juce::JSON::toString (
               document,
               juce::JSON::FormatOptions {}.withSpacing (juce::JSON::Spacing::none).withMaxDecimalPlaces (6)) +
           "\n";
}
} // namespace zarva::render
