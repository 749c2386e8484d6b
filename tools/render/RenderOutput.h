#pragma once

#include "host/AudioFiles.h"
#include "host/SoundFileWriter.h"
#include "host/WavWriter.h"
#include "render/RenderOptions.h"

#include <iosfwd>
#include <memory>

namespace zarva::render
{
// What a writer writes: the type, and its sample format or encoder quality.
struct FileFormat
{
    host::FileType type;
    host::SampleFormat sample;
    double quality; // 0 to 10
};

// The output's type and sample format or quality, as the command line asks.
FileFormat outputFormat (const Options& o);

// The first pass of --normalize keeps full precision.
inline constexpr FileFormat unscaledFormat { host::FileType::wav, host::SampleFormat::float32, 0.0 };

// A writer filling a reserved output file: WAV by our writer, the other types
// through libsndfile. A file that cannot be started ends the command.
std::unique_ptr<host::AudioFileWriter> openFileWriter (host::PendingFile& pending, double rate,
                                                       const FileFormat& format);

// The writer of a render: into the reserved output, or with -o - a WAV stream on
// standard output (`out`), whose sizes are filled in when it is a file opened at its start.
std::unique_ptr<host::AudioFileWriter> openWriter (const Options& o, host::PendingFile* pending, std::ostream& out,
                                                   double rate, const FileFormat& format);
} // namespace zarva::render
