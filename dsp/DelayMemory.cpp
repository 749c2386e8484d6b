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

} // namespace kelvo::dsp
