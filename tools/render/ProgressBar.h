#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace zarva::render
{
// A bar on the terminal for work that takes more than a moment, with the share
// done and an estimate of the time left.
class ProgressBar final
{
public:
    ProgressBar (std::ostream& stream, bool enabled);
    ~ProgressBar();

    // `done` is the share of the stage done, from 0 to 1.
    void update (const char* stage, double done);
    // For a stage whose size is unknown: how much is done, in words.
    void update (const char* stage, const std::string& amount);
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    bool due();
    void show (const std::string& line);

    std::ostream& stream;
    const bool enabled;
    const Clock::time_point started = Clock::now();
    Clock::time_point lastDrawn = started;
    Clock::time_point stageStarted = started;
    std::string stageName;
    size_t shownWidth = 0;
};
} // namespace zarva::render
