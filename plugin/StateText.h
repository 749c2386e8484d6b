#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <memory>

namespace kelvo::state
{
// The XML document inside a saved state block (a 32-bit magic number, a 32-bit
// length, then the text), or nothing when the block fails its checks: the magic
// number, a positive length, well-formed UTF-8 up to the first zero byte, no
// character reference to NUL, a surrogate or past U+10FFFF, no document type
// declaration, and XML that parses. No framework code is involved.
std::unique_ptr<pugi::xml_document> parseStateBlock (const void* data, std::size_t size);

// True when a parsed block holds the plug-in's settings: its root element is the
// parameter tree's, the name compared without regard to the case of its letters.
// Only ASCII letters fold, whatever the host's locale.
bool hasPluginRoot (const pugi::xml_document& document);
} // namespace kelvo::state
