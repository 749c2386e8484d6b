// Our VST3 bundle against a peer bundle of juce::dsp::Reverb with its default
// parameters (bench/PeerReverb.cpp), both loaded through zarva_host as a DAW loads
// them and fed the same stereo noise at half scale in the same blocks. "× real time"
// is seconds of audio per second of thread CPU time spent in the process calls.
//
// Each row runs in a child process of its own (this program with --row): both
// plug-ins, three runs. A row that names a kernel set runs its child with
// ZARVA_KERNELS set, since the engine reads it once per process.

#include "host/HostedPlugin.h"
#include "host/TemporaryFiles.h"
#include "host/WorkerProcess.h"

#include "dsp/BlockKernels.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using zarva::host::HostedPlugin;
namespace kernels = kelvo::dsp::kernels;

constexpr int runsPerRow = 3;
constexpr double warmUpSeconds = 1.0;
constexpr double silenceBeforeSilentRow = 30.0;
// The clock is read around a stretch of consecutive process calls, not each call:
// one reading costs about as much as a short block does.
constexpr double timedStretchSeconds = 0.25;

struct Options
{
    bool row = false; // measure one row and print its runs (in the child process)
    double seconds = 20.0;
    double rate = 48000.0;
    int block = 512;
    bool silent = false;
    bool silentShare = false;   // our silent blocks against our busy ones
    bool restore = false;       // the cost of restoring a state block
    juce::StringArray settings; // id=value, given to our plug-in
    juce::String only;
    juce::File ours { ZARVA_DEFAULT_BUNDLE };
    juce::File peer { ZARVA_PEER_BUNDLE };
};

[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "zarva_hosted_bench: " << message << "\n";
    std::exit (1);
}

constexpr const char* usage = R"(usage: zarva_hosted_bench [--seconds S] [--only TEXT] [--ours BUNDLE] [--peer BUNDLE]

Times our VST3 bundle and the peer bundle (juce::dsp::Reverb, default parameters)
in the same host on the same input, and prints one table row per setting:
seconds of audio per CPU-second in the process calls, for each, and their ratio.
  --seconds S   seconds of input per run (default 20); three runs per row
  --only TEXT   only the rows whose name contains TEXT
  --ours, --peer  the bundles to load (default: the ones this build makes)
Besides ours against the peer, two rows of ours alone: a silent block's cost
against a busy one's (silence timed ten times as long), and the CPU time of one
restore of a state block of twelve parameters through the host.
)";

Options parseOptions (int argc, char* argv[])
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto value = [&]
        {
            if (i + 1 >= argc)
                fail (arg + " needs a value");
            return juce::String (argv[++i]);
        };
        const auto number = [&]
        {
            const auto text = value();
            if (! text.containsOnly ("0123456789.") || text.getDoubleValue() <= 0.0)
                fail (arg + ": '" + text + "' is not a positive number");
            return text.getDoubleValue();
        };

        if (arg == "--help" || arg == "-h")
        {
            std::cout << usage;
            std::exit (0);
        }
        else if (arg == "--seconds")
            o.seconds = number();
        else if (arg == "--only")
            o.only = value();
        else if (arg == "--ours")
            o.ours = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        else if (arg == "--peer")
            o.peer = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        else if (arg == "--row")
            o.row = true;
        else if (arg == "--rate")
            o.rate = number();
        else if (arg == "--block")
            o.block = static_cast<int> (number());
        else if (arg == "--set")
            o.settings.add (value());
        else if (arg == "--silent")
            o.silent = true;
        else if (arg == "--silent-share")
            o.silentShare = true;
        else if (arg == "--restore")
            o.restore = true;
        else
            fail ("unknown argument '" + arg + "'\n" + usage);
    }
    return o;
}

//==============================================================================
// In the child process: one row, both plug-ins in the same process.

juce::AudioBuffer<float> halfScaleNoise (int frames)
{
    juce::AudioBuffer<float> noise (2, frames);
    std::uint32_t state = 12345u;
    for (int i = 0; i < frames; ++i)
        for (int channel = 0; channel < 2; ++channel)
        {
            state = state * 1664525u + 1013904223u;
            noise.setSample (channel, i, 0.5f * (static_cast<float> (state >> 8) / 8388608.0f - 1.0f));
        }
    return noise;
}

juce::AudioBuffer<float> silence (int frames)
{
    juce::AudioBuffer<float> quiet (2, frames);
    quiet.clear();
    return quiet;
}

// One plug-in with the memory its blocks are processed in.
struct Lane
{
    HostedPlugin& plugin;
    juce::AudioBuffer<float> work;
    std::vector<juce::AudioBuffer<float>> blocks;
    juce::MidiBuffer midi;
    double cpuSeconds = 0.0;
};

// Runs `input` through both lanes, a stretch of blocks at a time: the stretch is
// copied into each lane's memory, then each lane processes it block by block under
// the clock, taking turns which goes first.
void runThrough (std::array<Lane*, 2> lanes, const juce::AudioBuffer<float>& input, int blockSize, double rate)
{
    const int stretchBlocks = std::max (1, static_cast<int> (timedStretchSeconds * rate / blockSize));
    const int total = input.getNumSamples();

    for (int start = 0, stretch = 0; start < total; start += stretchBlocks * blockSize, ++stretch)
    {
        const int frames = std::min (stretchBlocks * blockSize, total - start);
        for (auto* lane : lanes)
        {
            lane->work.setSize (2, stretchBlocks * blockSize, false, false, true);
            for (int channel = 0; channel < 2; ++channel)
                lane->work.copyFrom (channel, 0, input, channel, start, frames);
            lane->blocks.clear();
            for (int offset = 0; offset < frames; offset += blockSize)
                lane->blocks.emplace_back (lane->work.getArrayOfWritePointers(), 2, offset,
                                           std::min (blockSize, frames - offset));
        }

        for (int turn = 0; turn < 2; ++turn)
        {
            auto& lane = *lanes[static_cast<size_t> ((stretch + turn) % 2)];
            const double begin = zarva::host::threadCpuSeconds();
            for (auto& block : lane.blocks)
                lane.plugin.instance().processBlock (block, lane.midi);
            lane.cpuSeconds += zarva::host::threadCpuSeconds() - begin;
            lane.midi.clear();
        }
    }
}

void applySetting (HostedPlugin& plugin, const juce::String& setting)
{
    const auto id = setting.upToFirstOccurrenceOf ("=", false, false);
    auto* parameter = plugin.findParameter (id);
    if (parameter == nullptr)
        fail (plugin.getName() + " has no parameter '" + id + "'");
    juce::String error;
    const auto value = HostedPlugin::parseValue (*parameter, setting.fromFirstOccurrenceOf ("=", false, false), error);
    if (! value)
        fail (setting + ": " + error);
    parameter->setValueNotifyingHost (*value);
}

// Prints "run OURS PEER" (× real time) for each run.
int measureRow (const Options& o)
{
    // The message manager that VST3 hosting runs on; it needs no display.
    juce::ScopedJuceInitialiser_GUI juceRunning;

    juce::String error;
    auto ours = HostedPlugin::load (o.ours, error);
    if (ours == nullptr)
        fail (error);
    auto peer = HostedPlugin::load (o.peer, error);
    if (peer == nullptr)
        fail (error);

    for (const auto& setting : o.settings)
        applySetting (*ours, setting);
    for (auto* plugin : { ours.get(), peer.get() })
        if (! plugin->prepare (o.rate, o.block, error))
            fail (error);

    const auto framesFor = [&o] (double seconds)
    { return static_cast<int> (std::ceil (seconds * o.rate / o.block)) * o.block; };
    const int frames = framesFor (o.seconds);
    const auto noise = halfScaleNoise (frames);

    Lane oursLane { *ours, {}, {}, {} };
    Lane peerLane { *peer, {}, {}, {} };
    const std::array<Lane*, 2> lanes { &oursLane, &peerLane };

    // Untimed: the settings arrive with the first block, and the tails build up.
    juce::AudioBuffer<float> warmUp (2, std::min (frames, framesFor (warmUpSeconds)));
    for (int channel = 0; channel < 2; ++channel)
        warmUp.copyFrom (channel, 0, noise, channel, 0, warmUp.getNumSamples());
    runThrough (lanes, warmUp, o.block, o.rate);

    const double audioSeconds = frames / o.rate;
    const auto timedRun = [&] (const juce::AudioBuffer<float>& input, int passes = 1)
    {
        oursLane.cpuSeconds = peerLane.cpuSeconds = 0.0;
        for (int pass = 0; pass < passes; ++pass)
            runThrough (lanes, input, o.block, o.rate);
        const double seconds = passes * audioSeconds;
        return std::pair { seconds / oursLane.cpuSeconds, seconds / peerLane.cpuSeconds };
    };

    if (o.silentShare)
    {
        // Ours on noise, then, once its tail has died, ours on silence, ten times as
        // long: a silent run takes as little CPU time as a few scheduler ticks.
        constexpr int silentPasses = 10;
        std::array<double, runsPerRow> busy {};
        for (auto& figure : busy)
            figure = timedRun (noise).first;
        runThrough (lanes, silence (framesFor (silenceBeforeSilentRow)), o.block, o.rate);
        const auto quiet = silence (frames);
        for (const double figure : busy)
            std::printf ("run %.3f %.3f\n", timedRun (quiet, silentPasses).first, figure);
    }
    else
    {
        if (o.silent)
            runThrough (lanes, silence (framesFor (silenceBeforeSilentRow)), o.block, o.rate);
        const auto input = o.silent ? silence (frames) : noise;
        for (int run = 0; run < runsPerRow; ++run)
        {
            const auto [oursFigure, peerFigure] = timedRun (input);
            std::printf ("run %.3f %.3f\n", oursFigure, peerFigure);
        }
    }

    for (auto* plugin : { ours.get(), peer.get() })
        plugin->release();
    return 0;
}

// Prints "restore MICROSECONDS" for each run: the thread CPU time of one restore of
// our state block through the host, as a DAW hands it over when it opens a project.
// Two blocks of twelve values take turns, so every restore changes every parameter.
int measureRestores (const Options& o)
{
    juce::ScopedJuceInitialiser_GUI juceRunning;

    juce::String error;
    auto ours = HostedPlugin::load (o.ours, error);
    if (ours == nullptr || ! ours->prepare (o.rate, o.block, error))
        fail (error);

    const auto* bypass = ours->findParameter (HostedPlugin::bypassId);
    const auto stateWith = [&] (float normalised)
    {
        for (auto* parameter : ours->instance().getParameters())
            if (parameter != bypass)
                parameter->setValueNotifyingHost (normalised);
        auto block = silence (o.block); // the values reach the plug-in with a process call
        juce::MidiBuffer midi;
        ours->instance().processBlock (block, midi);
        juce::MemoryBlock state;
        ours->instance().getStateInformation (state);
        return state;
    };
    const std::array<juce::MemoryBlock, 2> states { stateWith (0.25f), stateWith (0.75f) };

    constexpr int restoresPerRun = 500;
    for (int run = 0; run < runsPerRow; ++run)
    {
        const double begin = zarva::host::threadCpuSeconds();
        for (int i = 0; i < restoresPerRun; ++i)
        {
            const auto& state = states[static_cast<size_t> (i % 2)];
            ours->instance().setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }
        const double seconds = zarva::host::threadCpuSeconds() - begin;
        std::printf ("restore %.3f\n", seconds / restoresPerRun * 1.0e6);
    }
    ours->release();
    return 0;
}

//==============================================================================
// In the parent process: the table, one child per row.

struct Setting
{
    const char* name;
    const char* quality; // the choice's text; nullptr leaves the default
    const char* mod;
};

const Setting defaults { "defaults", nullptr, nullptr };
const Setting coldChorus { "Cold Digital, chorus on (mod 1)", "Cold Digital", "1" };
const Setting costliest { "Scorched Cassette, chorus on (mod 1)", "Scorched Cassette", "1" };

struct Row
{
    juce::String name;
    double rate;
    int block;
    const Setting* setting;
    const char* kernels = nullptr; // the ZARVA_KERNELS value; nullptr leaves the engine's choice
    bool available = true;
    bool silent = false;
    bool silentShare = false;
    bool restore = false;
};

juce::String rowName (double rate, int block, const juce::String& rest)
{
    const bool wholeKilohertz = static_cast<long> (rate) % 1000 == 0;
    return juce::String (rate / 1000.0, wholeKilohertz ? 0 : 1) + " kHz, blocks of " + juce::String (block) + ", " +
           rest;
}

std::vector<Row> tableRows()
{
    std::vector<Row> rows;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 32, 64, 128, 512 })
            rows.push_back ({ rowName (rate, block, defaults.name), rate, block, &defaults });

    struct KernelSet
    {
        const char* name;
        const char* variable;
        const kernels::KernelSet* set;
    };
    const KernelSet sets[] = { { "SSE2", "sse2", kernels::baseline() },
                               { "AVX2", "avx2", kernels::avx2() },
                               { "AVX-512", "avx512", kernels::avx512() } };
    for (const int block : { 64, 512 })
        for (const auto& set : sets)
            for (const auto* setting : { &defaults, &coldChorus, &costliest })
                rows.push_back ({ rowName (48000.0, block, juce::String (set.name) + " kernels, " + setting->name),
                                  48000.0, block, setting, set.variable, set.set != nullptr });

    rows.push_back ({ rowName (48000.0, 512, "defaults, silent input after 30 s of silence"), 48000.0, 512, &defaults,
                      nullptr, true, true });
    rows.push_back ({ rowName (48000.0, 512, "defaults, ours: a silent block after 30 s of silence against a busy one"),
                      48000.0, 512, &defaults, nullptr, true, false, true });
    rows.push_back ({ "restoring our state block of twelve parameters", 48000.0, 512, &defaults, nullptr, true, false,
                      false, true });
    return rows;
}

struct Figures
{
    double ours, peer, ratio;
};

double middle (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the row in a child process; the middle of its runs for each figure, the
// ratio being the middle of the runs' own ratios.
Figures measureInChild (const Row& row, const Options& o)
{
    if (row.kernels != nullptr)
        ::setenv ("ZARVA_KERNELS", row.kernels, 1);
    else
        ::unsetenv ("ZARVA_KERNELS");

    juce::StringArray args { "--row",
                             "--rate",
                             juce::String (row.rate, 0),
                             "--block",
                             juce::String (row.block),
                             "--seconds",
                             juce::String (o.seconds),
                             "--ours",
                             o.ours.getFullPathName(),
                             "--peer",
                             o.peer.getFullPathName() };
    if (row.setting->quality != nullptr)
        args.addArray ({ "--set", juce::String ("quality=") + row.setting->quality });
    if (row.setting->mod != nullptr)
        args.addArray ({ "--set", juce::String ("mod=") + row.setting->mod });
    if (row.silent)
        args.add ("--silent");
    if (row.silentShare)
        args.add ("--silent-share");
    if (row.restore)
        args.add ("--restore");

    juce::String error;
    auto child = zarva::host::WorkerProcess::start (juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                                                    args, error);
    if (child == nullptr)
        fail (error);
    while (! child->pipesClosed())
    {
        std::vector<pollfd> pipes;
        for (const int fd : { child->outputPipe(), child->errorPipe() })
            if (fd >= 0)
                pipes.push_back ({ fd, POLLIN, 0 });
        if (::poll (pipes.data(), pipes.size(), -1) <= 0)
            continue;
        for (const auto& p : pipes)
            if (p.revents != 0)
                child->readFrom (p.fd);
    }
    const auto ending = child->wait();
    if (ending.exitCode != 0)
        fail (row.name + ": " +
              (child->errors().empty() ? juce::String ("the measuring process failed")
                                       : juce::String (child->errors()).trim().replace ("zarva_hosted_bench: ", "")));

    std::vector<double> ours, peer, ratios;
    std::istringstream lines (child->output());
    std::string line;
    while (std::getline (lines, line))
    {
        std::istringstream words (line);
        std::string word;
        double a = 0.0, b = 1.0;
        words >> word >> a;
        if (word == "run")
            words >> b;
        if ((word == "run" || word == "restore") && a > 0.0 && b > 0.0)
        {
            ours.push_back (a);
            peer.push_back (b);
            ratios.push_back (a / b);
        }
    }
    if (ours.size() != runsPerRow)
        fail (row.name + ": the measuring process printed " + juce::String (child->output()).quoted());
    return { middle (ours), middle (peer), middle (ratios) };
}

int printTable (const Options& o)
{
    zarva::host::removeTemporariesOnSignals(); // a signal ends the running child too

    std::printf ("ours: %s\npeer: %s\n", o.ours.getFullPathName().toRawUTF8(), o.peer.getFullPathName().toRawUTF8());
    std::printf ("%g s of stereo noise at half scale per run, middle of %d runs; "
                 "x real time = seconds of audio per CPU-second in the process calls\n\n",
                 o.seconds, runsPerRow);
    std::printf ("| Row | ours, x real time | peer, x real time | ours / peer |\n|---|---|---|---|\n");
    std::fflush (stdout);

    bool any = false;
    for (const auto& row : tableRows())
    {
        if (! row.name.contains (o.only))
            continue;
        any = true;
        if (! row.available)
        {
            std::printf ("| %s | not available | | |\n", row.name.toRawUTF8());
        }
        else if (row.restore)
        {
            std::printf ("| %s | %.1f us per restore | | |\n", row.name.toRawUTF8(), measureInChild (row, o).ours);
        }
        else if (row.silentShare)
        {
            // The child gives ours silent, then ours busy: a silent block costs busy / silent of a busy one.
            const auto f = measureInChild (row, o);
            std::printf ("| %s | %.0f silent | %.0f busy | a silent block costs %.1f %% |\n", row.name.toRawUTF8(),
                         f.ours, f.peer, 100.0 / f.ratio);
        }
        else
        {
            const auto f = measureInChild (row, o);
            std::printf ("| %s | %.0f | %.0f | %.2f |\n", row.name.toRawUTF8(), f.ours, f.peer, f.ratio);
        }
        std::fflush (stdout);
    }
    if (! any)
        fail ("no row's name contains '" + o.only + "'");
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    const auto options = parseOptions (argc, argv);
    if (options.row)
        return options.restore ? measureRestores (options) : measureRow (options);
    return printTable (options);
}
