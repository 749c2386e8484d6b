/*
 * Converts saved state between raw bytes and the framework's text form, and reads parameter values
 * out of the raw form. Text from an LV2 property goes through fromFrameworkBase64 before
 * stateBlockValues can parse it; toFrameworkBase64 makes the opposite trip. Malformed input gives
 * an empty optional or an empty map, and a file that cannot be opened reads as an empty string.
 */
#include "StateBlock.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace zarva::lv2
{
namespace
{
constexpr const char* alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
constexpr uint32_t stateMagic = 0x21324356;
} // namespace

std::string toFrameworkBase64 (const std::string& bytes)
{
    const size_t bits = bytes.size() * 8;
    std::string text = std::to_string (bytes.size()) + ".";
    for (size_t bit = 0; bit < bits; bit += 6)
    {
        // The byte "A" (0x41) gives the groups 1 and 1, hence "1.AA". Bits missing from the last
        // group stay zero.
        unsigned group = 0;
        for (size_t b = 0; b < 6 && bit + b < bits; ++b)
            group |= ((static_cast<unsigned char> (bytes[(bit + b) / 8]) >> ((bit + b) % 8)) & 1u) << b;
        text += alphabet[group];
    }
    return text;
}

std::optional<std::string> fromFrameworkBase64 (const std::string& text)
{
    // The first dot ends the size; later ones are digits of value 0.
    const auto dot = text.find ('.');
    if (dot == std::string::npos)
        return std::nullopt;
    const auto size = std::strtoul (text.c_str(), nullptr, 10);
    std::string bytes (size, '\0');
    size_t bit = 0;
    for (size_t i = dot + 1; i < text.size() && text[i] != '\0'; ++i)
    {
        const char* at = std::strchr (alphabet, text[i]);
        if (at == nullptr)
            return std::nullopt;
        const auto group = static_cast<unsigned> (at - alphabet);
        // Padding bits beyond the announced size are dropped, and bytes the text does not reach
        // stay zero.
        for (size_t b = 0; b < 6; ++b, ++bit)
            if (bit < size * 8 && ((group >> b) & 1u) != 0)
                bytes[bit / 8] = static_cast<char> (bytes[bit / 8] | (1 << (bit % 8)));
    }
    return bytes;
}

std::map<std::string, float> stateBlockValues (const std::string& block)
{
    std::map<std::string, float> values;
    uint32_t header[2] {};
    if (block.size() < sizeof (header))
        return values;
    std::memcpy (header, block.data(), sizeof (header));
    if (header[0] != stateMagic || block.size() < sizeof (header) + header[1])
        return values;

    const std::string xml = block.substr (sizeof (header), header[1]);
    // Matches only when value directly follows id.
    static const std::regex param (R"re(<PARAM\s+id="([^"]+)"\s+value="([^"]+)")re");
    for (std::sregex_iterator it (xml.begin(), xml.end(), param), end; it != end; ++it)
        values[(*it)[1]] = std::strtof ((*it)[2].str().c_str(), nullptr);
    return values;
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void writeFile (const std::string& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary) << bytes;
}
} // namespace zarva::lv2
