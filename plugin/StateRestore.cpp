#include "plugin/StateRestore.h"

#include "plugin/XmlReaderWalk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvo::state
{
namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
const juce::Identifier parameterType { "PARAM" };

constexpr std::uint32_t magicNumber = 0x21324356; // the framework's binary XML wrapper
constexpr int headerSize = 8;

bool isContinuation (unsigned char c)
{
    return (c & 0xc0) == 0x80;
}

// True when the bytes up to the first zero (or the end) are well-formed UTF-8.
// The framework's XML reader steps over a lead byte's continuation bytes without
// looking at them, so a stray lead byte could carry it past the end of the text.
bool isWellFormedUtf8 (const unsigned char* text, size_t size)
{
    for (size_t i = 0; i < size && text[i] != 0;)
    {
        const unsigned char lead = text[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;  // no overlong forms
            high = lead == 0xed ? 0x9f : 0xbf; // no surrogates
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (i + extra >= size || text[i + 1] < low || text[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if (! isContinuation (text[i + k]))
                return false;
        i += extra + 1;
    }
    return true;
}
// The framework's number reader adds up an exponent's digits in an int, which a
// long exponent overflows. Past five digits a number is 0 or infinite all the same,
// so such an exponent is written with five nines; other text is left as it is.
juce::String withBoundedExponent (const juce::String& text)
{
    const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };
    auto p = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    for (bool point = false; isDigit (*p) || (*p == '.' && ! point); ++p)
        point = point || *p == '.';
    if (*p != 'e' && *p != 'E')
        return text;
    ++p;
    if (*p == '+' || *p == '-')
        ++p;

    const auto digits = p;
    while (*p == '0')
        ++p;
    int significant = 0;
    for (; isDigit (*p); ++p)
        ++significant;
    if (significant <= 5)
        return text;
    return juce::String (text.getCharPointer(), digits) + "99999" + juce::String (p);
}
} // namespace

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerSize || juce::ByteOrder::littleEndianInt (data) != magicNumber)
        return {};

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    if (length <= 0)
        return {};

    const auto* text = static_cast<const unsigned char*> (data) + headerSize;
    const auto textSize = static_cast<size_t> (juce::jmin (length, sizeInBytes - headerSize));
    if (! isWellFormedUtf8 (text, textSize))
        return {};

    // The text exactly as the framework's getXmlFromBinary reads it.
    const auto xmlText = juce::String::fromUTF8 (reinterpret_cast<const char*> (text), static_cast<int> (textSize));
    if (! frameworkReaderReturns (xmlText))
        return {};
    return juce::parseXML (xmlText);
}

StateRestorer::StateRestorer (juce::AudioProcessorValueTreeState& parametersToRestore)
    : parameters (parametersToRestore)
{
    // After the tree's own listener, so the tree has bound its parameters first.
    parameters.state.addListener (this);
}

StateRestorer::~StateRestorer()
{
    parameters.state.removeListener (this);
}

void StateRestorer::restore (const juce::XmlElement& document)
{
    auto restored = juce::ValueTree::fromXml (document);

    // (A damaged element may carry "value" more than once; the first one counts,
    // so when it is not finite, all of them go.)
    for (auto child : restored)
    {
        if (! child.hasType (parameterType) || ! child.hasProperty (valueProperty))
            continue;
        const juce::var value = child.getProperty (valueProperty);
        if (value.isString())
            child.setProperty (valueProperty, withBoundedExponent (value.toString()), nullptr);
        if (! std::isfinite (static_cast<double> (child.getProperty (valueProperty))))
            while (child.hasProperty (valueProperty))
                child.removeProperty (valueProperty, nullptr);
    }

    appendMissingParameters (restored);
    hideForeignIds (restored);
    parameters.replaceState (restored);
}

// Left to the framework, a parameter the document lacks would get a child without
// a value once its value has already been written to the tree.
void StateRestorer::appendMissingParameters (juce::ValueTree& restored)
{
    for (const auto& child : parameters.copyState())
    {
        const auto id = child.getProperty (idProperty).toString();
        if (! child.hasType (parameterType) || parameters.getParameter (id) == nullptr)
            continue;

        const bool present = std::any_of (restored.begin(), restored.end(),
                                          [&] (const juce::ValueTree& c)
                                          { return c.hasType (parameterType) && c.getProperty (idProperty) == id; });
        if (present)
            continue;

        juce::ValueTree parameter (parameterType);
        parameter.setProperty (idProperty, id, nullptr);
        parameter.setProperty (valueProperty, parameters.getRawParameterValue (id)->load(), nullptr);
        restored.appendChild (parameter, nullptr);
    }
}

void StateRestorer::hideForeignIds (juce::ValueTree& restored)
{
    hiddenChildren.clear();
    for (int i = 0; i < restored.getNumChildren(); ++i)
    {
        auto child = restored.getChild (i);
        if (child.hasType (parameterType) || ! child.hasProperty (idProperty))
            continue;

        juce::ValueTree standIn (child.getType());
        restored.removeChild (i, nullptr);
        restored.addChild (standIn, i, nullptr);
        hiddenChildren.emplace_back (standIn, child);
    }
}

// Runs inside replaceState, under the tree's lock, once the tree has bound its
// parameters: the hidden children take their places again. The tree ignores
// children of other types that are added later.
void StateRestorer::valueTreeRedirected (juce::ValueTree& tree)
{
    for (auto& [standIn, original] : hiddenChildren)
        if (const int index = tree.indexOf (standIn); index >= 0)
        {
            tree.removeChild (index, nullptr);
            tree.addChild (original, index, nullptr);
        }
    hiddenChildren.clear();
}
} // namespace kelvo::state
