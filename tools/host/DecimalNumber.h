#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace zarva::host
{
// The value of text that is wholly a decimal number ("120", "-0.5", "2.5e3"),
// with surrounding spaces allowed; nullopt for anything else, such as "0x20",
// "1e", "inf" or "20k".
std::optional<double> parseDecimal (const juce::String& text);

// A decimal number followed, optionally, by `unit` ("120", "120 ms", "80Hz"):
// the number's text and value.
struct NumberWithUnit
{
    double value;
    juce::String digits;
};
std::optional<NumberWithUnit> parseDecimalWithUnit (const juce::String& text, const juce::String& unit);
} // namespace zarva::host
