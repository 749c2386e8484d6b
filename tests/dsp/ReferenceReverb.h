#pragma once

// The engine as its rules read, frame by frame: a second, plain reading of what
// VaporaReverb does, for tests to hold the fast path against. It shares nothing with
// the engine but its two types, keeps the delay memory as a plain ring, and calls
// the C library's maths functions where the rules name them.

#include "dsp/VaporaReverb.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kelvo::dsp::reference
{

class ReferenceReverb
{
public:
    void prepare (double newSampleRate);
    void updateSettings (const ReverbSettings& settings);
    void process (StereoFrame* frames, int count);

private:
    // What the network takes once per process call.
    struct CallValues
    {
        float g, dampCoeff, feedback, smearDepth, tankDepth;
    };

    StereoFrame processFrame (StereoFrame in, const CallValues& call);

    // The stages, in the order a frame meets them.
    void advanceLfos();
    void stepCursor();
    StereoFrame applyInputChorus (StereoFrame in);
    StereoFrame applyPredelay (StereoFrame in);
    float applyLowCut (StereoFrame in);
    float applyInputGain (float x);
    StereoFrame runNetwork (float x, const CallValues& call);
    float shapeQuality (float x) const;
    StereoFrame applyQualityHold (StereoFrame wet);
    StereoFrame mixToOutput (StereoFrame dry, StereoFrame wet) const;

    // The delay memory, by offset from the cursor.
    float readTap (int offset) const;
    void writeTap (int offset, float value);
    float readTapInterpolated (int offset, float position) const;
    float allpassPositive (int head, int tap, float a, float g);
    float allpassNegative (int head, int tap, float a, float g);
    int tapFor (int maxTap) const;

    void updatePredelaySamples();
    void updateHighPassCoeff();

    std::array<std::int16_t, 16384> memory {};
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

} // namespace kelvo::dsp::reference
