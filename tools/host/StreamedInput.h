#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace zarva::host
{
// Inputs that cannot be read in place: standard input, a named pipe, a pipe
// handed over as /dev/fd/N and devices. Each is copied to a scratch file first,
// since libsndfile loses sync on FLAC from a pipe and reports no length for Ogg
// and Opus there.

// Whether `file` is something other than a regular file or a folder (links followed).
bool isStreamedInput (const juce::File& file);

// Opens `file` for reading without blocking on a named pipe that no program has
// opened for writing yet; `waiting` is called once if none has come after a
// moment. Returns the descriptor (blocking again), or -1 with the reason in `error`:
// a terminal is refused.
int openStreamedInput (const juce::File& file, const juce::String& name, const std::function<void()>& waiting,
                       juce::String& error);

// Refuses standard input when it is a terminal: no audio comes from a keyboard.
bool standardInputIsUsable (juce::String& error);

// Copies everything from `fd` into `copy`, which is then read in place. An input
// that does not end (such as /dev/zero) is stopped, with the reason in `error`,
// before the disk holding `copy` has less than freeSpaceKeptOn() left.
// `progress` hears the bytes copied so far. `name` is how messages call the input.
bool copyToScratch (int fd, const juce::String& name, const juce::File& copy, juce::String& error,
                    const std::function<void (juce::int64)>& progress = {});

// The free space a copy leaves on the file system holding `folder`: 5 % of its
// size, at least 64 MiB.
juce::int64 freeSpaceKeptOn (const juce::File& folder);
} // namespace zarva::host
