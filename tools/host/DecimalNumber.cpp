/*
 * Reads decimal numbers strictly: a pattern isolates the leading number, strtod converts just that
 * part, and whatever follows must be blank or the unit. parseDecimal() passes an empty unit, so
 * trailing text is refused.
 */
#include "host/DecimalNumber.h"

#include <cmath>
#include <cstdlib>
#include <regex>

namespace zarva::host
{
namespace
{
// A sign, digits with an optional point (or a point and digits), an optional exponent.
const std::regex& decimalPattern()
{
    static const std::regex pattern (R"(^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
    return pattern;
}
} // namespace

std::optional<NumberWithUnit> parseDecimalWithUnit (const juce::String& text, const juce::String& unit)
{
    const auto trimmed = text.trim().toStdString();
    std::smatch match;
    if (! std::regex_search (trimmed, match, decimalPattern()))
        return std::nullopt;

    const auto digits = match.str (0);
    const double value = std::strtod (digits.c_str(), nullptr);
    // An exponent too large, as in "1e999", converts to infinity.
    if (! std::isfinite (value))
        return std::nullopt;

    // "120 ms" leaves "ms" to compare; "1e" matches only "1" and leaves "e".
    const auto rest = juce::String (trimmed.substr (digits.size())).trim();
    if (rest.isNotEmpty() && ! (unit.trim().isNotEmpty() && rest.equalsIgnoreCase (unit.trim())))
        return std::nullopt;
    return NumberWithUnit { value, juce::String (digits) };
}

std::optional<double> parseDecimal (const juce::String& text)
{
    if (const auto number = parseDecimalWithUnit (text, {}))
        return number->value;
    return std::nullopt;
}
} // namespace zarva::host
