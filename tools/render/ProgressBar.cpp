/*
 * Draws one status line that is rewritten in place with a carriage return. Both update() calls
 * pass through due(), which limits how often anything is drawn, and then through show(), which
 * remembers the width so that the next line or clear() can wipe it. Other output to the same
 * stream should come after clear().
 */
#include "render/ProgressBar.h"

#include <cmath>

namespace zarva::render
{
namespace
{
constexpr size_t barWidth = 40;

std::string minutesAndSeconds (double seconds)
{
    // Rounded before it is split, so 59.6 seconds reads 1:00 and not 0:60.
    const auto whole = static_cast<long> (std::lround (seconds));
    const auto secondsPart = whole % 60;
    return std::to_string (whole / 60) + ":" + (secondsPart < 10 ? "0" : "") + std::to_string (secondsPart);
}
} // namespace

ProgressBar::ProgressBar (std::ostream& streamIn, bool enabledIn)
    : stream (streamIn),
      enabled (enabledIn)
{
}

ProgressBar::~ProgressBar()
{
    // Also runs when an exception unwinds, so an error message printed afterwards starts on an
    // empty line.
    clear();
}

bool ProgressBar::due()
{
    const auto now = Clock::now();
    // Nothing is drawn in the first 300 ms, so short work shows no bar; after that, at most one
    // line per 100 ms.
    if (now - started < std::chrono::milliseconds (300) || now - lastDrawn < std::chrono::milliseconds (100))
        return false;
    lastDrawn = now;
    return true;
}

void ProgressBar::update (const char* stage, double done)
{
    if (! enabled)
        return;
    // Comes before the due() test, so the stage's clock starts with its first update even if that
    // one is not drawn.
    if (stageName != stage)
    {
        stageName = stage;
        stageStarted = Clock::now();
    }
    if (! due())
        return;

    // Without the clamp, a share above 1 would make barWidth - filled wrap around, as both are
    // unsigned.
    const auto filled = static_cast<size_t> (std::lround (std::min (1.0, std::max (0.0, done)) * barWidth));
    std::string line = stageName + " [" + std::string (filled, '#') + std::string (barWidth - filled, '.') + "] " +
                       std::to_string (std::lround (done * 100.0)) + "%";
    const double elapsed = std::chrono::duration<double> (Clock::now() - stageStarted).count();
    // The estimate assumes a steady pace: 3 s for a quarter leaves 3 * 0.75 / 0.25 = 9 s. The
    // limits hold back wild early guesses and a division by zero.
    if (done > 0.01 && elapsed > 0.5)
        line += ", " + minutesAndSeconds (elapsed * (1.0 - done) / done) + " left";
    show (line);
}

void ProgressBar::update (const char* stage, const std::string& amount)
{
    if (! enabled || ! due())
        return;
    stageName = stage;
    show (stageName + " " + amount);
}

void ProgressBar::show (const std::string& line)
{
    // Spaces cover what a longer previous line would leave behind.
    const auto padding = shownWidth > line.size() ? std::string (shownWidth - line.size(), ' ') : std::string();
    stream << "\r" << line << padding << std::flush;
    shownWidth = line.size();
}

void ProgressBar::clear()
{
    // Writes nothing if no line is showing, so a disabled bar leaves the stream untouched.
    if (shownWidth > 0)
        stream << "\r" << std::string (shownWidth, ' ') << "\r" << std::flush;
    shownWidth = 0;
}
} // namespace zarva::render
