#pragma once

#include <juce_core/juce_core.h>

namespace kelvo::state
{
// True when the framework's XML reader, given this text, returns. It follows the
// reader's own steps without building anything. The reader never returns on a
// processing instruction inside an element that is followed by text: it skips the
// instruction, finds text, steps back in front of the instruction to read the
// text, stops at the instruction's '<', and starts again. It also reads past the
// end of the text on a hexadecimal character reference that the end cuts off.
// A document type with '?' or '&' in it, or entities nested deeper than the walk
// follows, counts as not returning.
bool frameworkReaderReturns (const juce::String& text);
} // namespace kelvo::state
