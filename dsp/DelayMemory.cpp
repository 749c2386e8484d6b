#include "dsp/DelayMemory.h"

#include <cstring>

namespace kelvo::dsp
{

// The window moves back to the top of the array, its cells with it.
void DelayMemory::slideUp()
{
    std::memmove (cells.data() + slideRoom, cells.data() + cursor, size * sizeof (cells[0]));
    cursor = slideRoom;
}

bool DelayMemory::holdsOnlyZeros() const
{
    unsigned any = 0;
    for (int i = cursor; i < cursor + size; ++i)
        any |= static_cast<std::uint16_t> (cells[static_cast<std::size_t> (i)]);
    return any == 0;
}

} // namespace kelvo::dsp
