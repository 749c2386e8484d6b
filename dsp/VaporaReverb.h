#pragma once

// The reverb engine: plain C++, no framework. Stereo frames in, stereo frames out.
// Every stage works frame by frame; process runs the stages as passes over chunks
// of a block, so that independent work of neighbouring frames can overlap.

#include "dsp/BlockKernels.h"
#include "dsp/InputChorus.h"
#include "dsp/LowCut.h"
#include "dsp/Predelay.h"
#include "dsp/QualityShaping.h"
#include "dsp/ReverbMath.h"
#include "dsp/ReverbNetwork.h"
#include "dsp/StereoFrame.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kelvo::dsp
{

// The twelve raw parameter values of one block, unclamped, in the order
// updateSettings applies them. The initialisers are the parameter defaults.
struct ReverbSettings
{
    float dry = 1.0f;       // dry gain
    float wet = 0.35f;      // wet gain
    float size = 0.75f;     // room size, 0 to 1
    float time = 0.75f;     // decay: the tank feedback
    float predelay = 0.0f;  // milliseconds
    float tone = 0.45f;     // brightness, 1 brightest
    float diffusion = 0.7f; // all-pass coefficient
    float lowcut = 80.0f;   // input low-cut corner, Hz
    float pregain = 0.2f;   // gain into the network
    float freeze = 0.0f;    // 1 while the freeze switch is on
    float mod = 0.0f;       // modulation amount
    float quality = 1.0f;   // quality choice index 0 to 3
};

class VaporaReverb final
{
public:
    // Clears all signal state and sizes the predelay and chorus rings. May allocate.
    void prepare (double sampleRate);

    // Clamps and derives the controls; engages freeze on a rising switch. Never allocates.
    void updateSettings (const ReverbSettings& settings);

    // Rewrites count frames in place. A null block or a count of 0 or less is a no-op.
    void process (StereoFrame* frames, int count);

    // A block held as two channels, for a caller that would otherwise interleave it
    // only to find it silent: while silent blocks are skipped (skipsSilence) and
    // both channels hold only zeros, of either sign, does what process does with
    // those frames, writes the output into the channels and returns true. Otherwise
    // changes nothing and returns false, and the block goes to process as frames.
    bool skipSilentChannels (float* left, float* right, int count);

    // True once silent input has held the engine at rest for a whole block: a
    // further silent block is skipped, until a block with sound, a change of a
    // setting or a new rate.
    bool skipsSilence() const noexcept { return silence.engaged; }

    // Runs on the given set of vector kernels instead of the one chosen for this
    // processor. Every set gives the same samples; tests and benchmarks compare them.
    void useKernels (const kernels::KernelSet& set) noexcept { kernelsInUse = &set; }

private:
    friend struct VaporaReverbProbe; // read-only window for the engine tests

    // Control rules that the initial values share with updateSettings.
    static constexpr float sizeFactorFor (float size) { return size * 0.65f + 0.35f; }
    static constexpr float darknessFor (float tone) { return 1.0f - tone; }
    static constexpr bool isFreezeOn (float freeze) { return freeze > 0.5f; }

    // Values one pass of process hands to the next, for one chunk of frames.
    struct Scratch
    {
        ChunkArray wetInLeft {}; // wet-path input, through the chorus and the predelay
        ChunkArray wetInRight {};
        ChunkArray networkIn {};
        ChunkArray wetLeft {}; // network output, then shaped and held
        ChunkArray wetRight {};
        ChunkArray outLeft {}; // the dry/wet mix, then saturated
        ChunkArray outRight {};
    };

    // The stages' controls, from the engine's.
    void deriveStageControls();
    ReverbNetwork::Controls takeNetworkControls() const;

    // Passes of process over one chunk, in signal order. Each stage keeps its own
    // state, so running them one after the other over a chunk gives the same samples
    // as running every stage frame by frame.
    void takeWetInput (const StereoFrame* frames, int count); // -> wetIn
    void applyInputChorus (int count);                        // wetIn in place
    void applyPredelay (int count);                           // wetIn in place
    void applyLowCut (int count);                             // wetIn -> networkIn
    void applyInputGain (int count);                          // networkIn in place
    void runNetwork (int count);                              // networkIn -> wetLeft, wetRight
    void shapeAndHold (int count);                            // wetLeft, wetRight in place
    void mixToOutput (StereoFrame* frames, int count);
    // A dry sample and a wet one as the mix adds them, before the saturator.
    float mixed (float dry, float wet) const { return dry * dryGain + wetGain * wet; }

    // Silence. Once silent input has held the engine at a fixed point for a whole
    // block, further silent blocks only move what moves at that point (the
    // oscillators, the hold's countdown) and write what the mix gives for a silent
    // frame; the first other block, setting or rate processes in full again.
    struct Silence
    {
        bool engaged = false;
        bool fixedAtLastBlockEnd = false;
        int quietFrames = 0;  // silent input frames in a row, up to a ceiling
        StereoFrame lastDamp; // the tank low-passes at the last block's end
        StereoFrame outputForPositiveZero;
        StereoFrame outputForNegativeZero;

        void reset()
        {
            engaged = false;
            fixedAtLastBlockEnd = false;
        }
    };
    static bool isSilent (const StereoFrame* frames, int count);
    void watchForFixedPoint (bool silentInput, int count);
    bool atSilentFixedPoint() const;
    void skipSilentBlock (StereoFrame* frames, int count);
    void moveThroughSilence (int count); // what moves at the fixed point

    // The controls, derived again only when the settings change or the rate does.
    ReverbSettings appliedSettings;
    bool settingsApplied = false;
    bool controlsCurrent = false;
    ReverbNetwork::Controls networkControls;
    InputChorus::Controls chorusControls;

    Silence silence;

    InputChorus inputChorus;
    Predelay predelay;
    LowCut lowCut;
    ReverbNetwork network;
    QualityShaping shaping;
    int freezeInjectCounter = 0;
    double sampleRate = 32000.0;

    // Until the first updateSettings, the controls it would derive from the parameter
    // defaults (ReverbSettings' initialisers, which ParameterTable.h checks).
    static constexpr ReverbSettings defaults {};
    float dryGain = defaults.dry;
    float wetGain = defaults.wet;
    float pregain = defaults.pregain;
    float reverbTime = defaults.time;
    float diffusion = defaults.diffusion;
    float darkness = darknessFor (defaults.tone);
    float sizeFactor = sizeFactorFor (defaults.size);
    float predelayMs = defaults.predelay;
    float lowcutHz = defaults.lowcut;
    float modAmount = defaults.mod;
    int quality = static_cast<int> (defaults.quality);
    bool frozen = isFreezeOn (defaults.freeze);
    Scratch scratch;
    const kernels::KernelSet* kernelsInUse = &kernels::active();
};

} // namespace kelvo::dsp
