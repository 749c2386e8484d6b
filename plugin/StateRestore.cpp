#include "plugin/StateRestore.h"

#include "plugin/StateText.h"

#include <algorithm>
#include <cmath>

namespace kelvo::state
{
namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
const juce::Identifier parameterType { "PARAM" };

// The framework's element tree for a parsed document: elements, their attributes
// (of a name given twice, the first) and their text.
std::unique_ptr<juce::XmlElement> toXmlElement (const pugi::xml_node& node)
{
    auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (node.name()));
    for (const auto& attribute : node.attributes())
    {
        const auto name = juce::String::fromUTF8 (attribute.name());
        if (! element->hasAttribute (name))
            element->setAttribute (name, juce::String::fromUTF8 (attribute.value()));
    }
    for (const auto& child : node.children())
    {
        if (child.type() == pugi::node_element)
            element->addChildElement (toXmlElement (child).release());
        else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            element->addTextElement (juce::String::fromUTF8 (child.value()));
    }
    return element;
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
    if (sizeInBytes <= 0)
        return {};
    const auto document = parseStateBlock (data, static_cast<std::size_t> (sizeInBytes));
    return document != nullptr ? toXmlElement (document->document_element()) : nullptr;
}

std::unique_ptr<juce::XmlElement> readPluginStateXml (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return {};
    const auto document = parseStateBlock (data, static_cast<std::size_t> (sizeInBytes));
    return document != nullptr && hasPluginRoot (*document) ? toXmlElement (document->document_element()) : nullptr;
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
