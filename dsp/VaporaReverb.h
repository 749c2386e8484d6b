#pragma once

// The reverb engine: plain C++, no framework. Stereo frames in, stereo frames out,
// one frame at a time.

#include <array>
#include <cstdint>
#include <vector>

namespace kelvo::dsp
{

// One stereo sample. A block is a contiguous array of frames, processed in place.
struct StereoFrame
{
    float left = 0.0f;
    float right = 0.0f;
};

// The twelve raw parameter values of one block, unclamped, in the order
// updateSettings applies them. The initialisers are the parameter defaults.
struct ReverbSettings
{
    float dry = 1.0f;        // dry gain
    float wet = 0.35f;       // wet gain
    float size = 0.75f;      // room size, 0 to 1
    float time = 0.75f;      // decay: the tank feedback
    float predelay = 0.0f;   // milliseconds
    float tone = 0.45f;      // brightness, 1 brightest
    float diffusion = 0.7f;  // all-pass coefficient
    float lowcut = 80.0f;    // input low-cut corner, Hz
    float pregain = 0.2f;    // gain into the network
    float freeze = 0.0f;     // 1 while the freeze switch is on
    float mod = 0.0f;        // modulation amount
    float quality = 1.0f;    // quality choice index 0 to 3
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

private:
    friend struct VaporaReverbProbe; // read-only window for the engine tests

    static constexpr int memorySize = 16384;
    static constexpr int memoryMask = memorySize - 1;
    static constexpr int tapCount = 9; // every network line read at a whole-sample tap

    // What the network derives from the controls once per process call.
    struct NetworkControls
    {
        float allpassCoeff = 0.0f;
        float dampCoeff = 1.0f;
        float feedback = 0.0f;
        float smearDepth = 0.0f;        // samples
        float tankDepth = 0.0f;         // samples
        float smearLfoIncrement = 0.0f; // phase per sample
        float tankLfoIncrement = 0.0f;  // phase per sample
        std::array<int, tapCount> taps {}; // in memory-map order
    };

    // What the input chorus derives from the controls once per process call.
    struct ChorusControls
    {
        bool active = false;
        double phaseIncrement = 0.0; // phase per sample
        float swingMs = 0.0f;
        float sampleRate = 0.0f;
        float mix = 0.0f;
        float gain = 1.0f;
    };

    // Frame stages, in signal order.
    void advanceLfos (const NetworkControls& controls);
    void stepCursor();
    StereoFrame applyInputChorus (StereoFrame in, const ChorusControls& controls);
    StereoFrame applyPredelay (StereoFrame in);
    float applyLowCut (StereoFrame in);
    StereoFrame runNetwork (float input, const NetworkControls& controls);
    float shapeQuality (float x) const;
    StereoFrame applyQualityHold (float wetLeft, float wetRight);

    // Delay memory access, by offset from the cursor.
    float readTap (int offset) const;
    void writeTap (int offset, float value);
    float readTapInterpolated (int offset, float position) const;

    // Network geometry for the current size and modulation.
    int tapFor (int maxTap) const;
    float smearReadPosition (float depth) const;
    float tankReadPosition (float depth) const;
    float allpassPositive (int head, int tap, float coeff, float input);
    float allpassNegative (int head, int tap, float coeff, float input);

    NetworkControls takeNetworkControls() const;
    ChorusControls takeChorusControls() const;
    void updatePredelaySamples();
    void updateHighPassCoeff();

    std::array<std::int16_t, memorySize> memory {};
    std::vector<StereoFrame> predelayLine = std::vector<StereoFrame> (1);
    std::vector<StereoFrame> chorusLine = std::vector<StereoFrame> (1);
    int writeCursor = 0;
    int predelayWriteIndex = 0;
    int chorusWriteIndex = 0;
    int predelaySamples = 0;
    int holdCounter = 0;
    int freezeInjectCounter = 0;
    double sampleRate = 32000.0;
    float dryGain = 1.0f;
    float wetGain = 0.35f;
    float pregain = 0.2f;
    float reverbTime = 0.75f;
    float diffusion = 0.7f;
    float darkness = 0.55f;
    float sizeFactor = 0.8375f;
    float predelayMs = 0.0f;
    float lowcutHz = 80.0f;
    float modAmount = 0.0f;
    int quality = 1;
    bool frozen = false;
    float dampLeft = 0.0f;
    float dampRight = 0.0f;
    float smearLfoPhase = 0.0f;
    float tankLfoPhase = 0.0f;
    float chorusLfoPhase = 0.0f;
    float smearLfoCos = 1.0f;
    float tankLfoCos = 1.0f;
    float highPassCoeff = 0.99f;
    float highPassPrevIn = 0.0f;
    float highPassOut = 0.0f;
    StereoFrame heldFrame;
};

} // namespace kelvo::dsp
