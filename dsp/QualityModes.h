#pragma once

// The four characters of the wet signal, each in one row: the names the host and the
// panel show, the shaping of each wet sample, and the sample-and-hold length.

#include "dsp/BlockKernels.h"

namespace kelvo::dsp
{

enum class Shaping
{
    none,          // the sample as it is
    drive,         // tanh (drive x) / make-down, on a grid
    muLawThenDrive // 8-bit mu-law companding (mu = 255), then the drive
};

struct QualityMode
{
    const char* hostName;  // the parameter's choice
    const char* panelName; // the selector's item
    Shaping shaping;
    kernels::DriveShape drive; // drive, make-down, grid steps
    int holdFrames;            // a new wet pair every this many frames
};

// In the order of the choice index.
inline constexpr QualityMode qualityModes[] = {
    { "Clean 48k", "CLEAN 48K", Shaping::none, {}, 1 },
    { "Cold Digital", "COLD DIGITAL", Shaping::drive, { 1.08f, 1.08f, 4096.0f }, 1 },
    { "Sunny Tape", "SUNNY TAPE", Shaping::drive, { 1.35f, 1.15f, 8192.0f }, 2 },
    { "Scorched Cassette", "SCORCHED CASSETTE", Shaping::muLawThenDrive, { 1.85f, 1.35f, 256.0f }, 6 },
};
inline constexpr int qualityModeCount = static_cast<int> (sizeof (qualityModes) / sizeof (qualityModes[0]));

} // namespace kelvo::dsp
