#pragma once

// A saved project's state block as the processor writes it: the framework's magic,
// the length of the XML with its terminating zero, then the XML.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline std::vector<char> projectStateBlock (const std::string& xml)
{
    std::vector<char> block (8);
    const std::uint32_t magic = 0x21324356, length = static_cast<std::uint32_t> (xml.size() + 1);
    std::memcpy (block.data(), &magic, 4);
    std::memcpy (block.data() + 4, &length, 4);
    block.insert (block.end(), xml.begin(), xml.end());
    block.push_back (0);
    return block;
}
