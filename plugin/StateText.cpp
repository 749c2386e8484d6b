#include "plugin/StateText.h"

#include "plugin/ParameterIds.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kelvo::state
{
namespace
{
constexpr std::uint32_t magicNumber = 0x21324356; // the framework's binary XML wrapper
constexpr std::size_t headerSize = 8;

std::uint32_t readLittleEndian32 (const unsigned char* bytes)
{
    return static_cast<std::uint32_t> (bytes[0]) | static_cast<std::uint32_t> (bytes[1]) << 8 |
           static_cast<std::uint32_t> (bytes[2]) << 16 | static_cast<std::uint32_t> (bytes[3]) << 24;
}

bool isContinuation (unsigned char c)
{
    return (c & 0xc0) == 0x80;
}

// True when the text is well-formed UTF-8: no stray or overlong sequence, no
// surrogate, nothing past U+10FFFF.
bool isWellFormedUtf8 (std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text.data());
    const auto size = text.size();
    for (std::size_t i = 0; i < size;)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t extra = 0;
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

        if (i + extra >= size || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (std::size_t k = 2; k <= extra; ++k)
            if (! isContinuation (bytes[i + k]))
                return false;
        i += extra + 1;
    }
    return true;
}

int digitValue (char c, int base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isCharacter (std::uint32_t code)
{
    return code != 0 && (code < 0xd800 || code > 0xdfff) && code <= 0x10ffff;
}

// True when every complete numeric character reference names a character. The
// parser would cut the text at a reference to NUL and write a surrogate or a code
// past U+10FFFF as bytes that are not UTF-8. (An incomplete reference stays text.)
bool referencesOnlyCharacters (std::string_view text)
{
    for (auto at = text.find ("&#"); at != std::string_view::npos; at = text.find ("&#", at + 2))
    {
        auto i = at + 2;
        const int base = i < text.size() && text[i] == 'x' ? 16 : 10;
        if (base == 16)
            ++i;

        std::uint32_t code = 0;
        bool anyDigit = false;
        for (int digit; i < text.size() && (digit = digitValue (text[i], base)) >= 0; ++i)
        {
            code = std::min<std::uint32_t> (
                code * static_cast<std::uint32_t> (base) + static_cast<std::uint32_t> (digit), 0x110000);
            anyDigit = true;
        }
        if (anyDigit && i < text.size() && text[i] == ';' && ! isCharacter (code))
            return false;
    }
    return true;
}

bool hasDocumentType (const pugi::xml_document& document)
{
    for (const auto& node : document.children())
        if (node.type() == pugi::node_doctype)
            return true;
    return false;
}

// Elements nested deeper than this are refused: turning a document into the
// framework's tree recurses once per level, and a host's thread may have little
// stack. Our own blocks are two levels deep.
constexpr int deepestNesting = 256;

bool nestsTooDeep (pugi::xml_document& document)
{
    struct DepthWalker final : pugi::xml_tree_walker
    {
        bool for_each (pugi::xml_node& node) override
        {
            tooDeep = node.type() == pugi::node_element && depth() >= deepestNesting;
            return ! tooDeep;
        }
        bool tooDeep = false;
    } walker;
    document.traverse (walker);
    return walker.tooDeep;
}

// Elements, attributes, text and CDATA, each exactly as written: no line-end or
// attribute whitespace conversion. The document type is parsed only to be refused;
// its entities are never expanded.
constexpr unsigned int parseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_doctype;
} // namespace

std::unique_ptr<pugi::xml_document> parseStateBlock (const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (bytes == nullptr || size <= headerSize || readLittleEndian32 (bytes) != magicNumber)
        return {};

    const auto length = readLittleEndian32 (bytes + 4);
    if (length == 0 || length > 0x7fffffffu)
        return {};

    // The text ends at its first zero byte, or where the length or the block ends.
    const auto* text = reinterpret_cast<const char*> (bytes + headerSize);
    const auto available = std::min<std::size_t> (length, size - headerSize);
    const std::string_view xmlText (text, strnlen (text, available));
    if (! isWellFormedUtf8 (xmlText) || ! referencesOnlyCharacters (xmlText))
        return {};

    auto document = std::make_unique<pugi::xml_document>();
    const auto parsed = document->load_buffer (xmlText.data(), xmlText.size(), parseOptions, pugi::encoding_utf8);
    if (! parsed || hasDocumentType (*document) || document->document_element().empty() || nestsTooDeep (*document))
        return {};
    return document;
}

bool hasPluginRoot (const pugi::xml_document& document)
{
    const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; };
    const std::string_view root = document.document_element().name();
    const std::string_view expected = ids::treeType;
    return root.size() == expected.size() && std::equal (root.begin(), root.end(), expected.begin(),
                                                         [&lower] (char a, char b) { return lower (a) == lower (b); });
}
} // namespace kelvo::state
