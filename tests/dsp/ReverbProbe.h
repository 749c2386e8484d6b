#pragma once

// Test-only read access to what the engine keeps and no public call shows: the
// controls updateSettings stored, the stages' state, the freeze boost's countdown,
// and whether every float it keeps is finite. The engine befriends
// VaporaReverbProbe; nothing else reaches inside.

#include "EngineTestSupport.h"

#include "dsp/VaporaReverb.h"

namespace kelvo::dsp
{

struct VaporaReverbProbe
{
    VaporaReverb& engine;

    // Read-only views of the state.
    const InputChorus& inputChorus() const { return engine.inputChorus; }
    const Predelay& predelay() const { return engine.predelay; }
    const LowCut& lowCut() const { return engine.lowCut; }
    const QualityHold& qualityHold() const { return engine.shaping.hold(); }
    int freezeInjectCounter() const { return engine.freezeInjectCounter; }
    bool frozen() const { return engine.frozen; }
    float dampLeft() const { return engine.network.dampStates().left; }
    float dampRight() const { return engine.network.dampStates().right; }
    int quality() const { return engine.quality; }
    float reverbTime() const { return engine.reverbTime; }
    float darkness() const { return engine.darkness; }
    float dryGain() const { return engine.dryGain; }
    float wetGain() const { return engine.wetGain; }
    float sizeFactor() const { return engine.sizeFactor; }
    float predelayMs() const { return engine.predelayMs; }
    float diffusion() const { return engine.diffusion; }
    float lowcutHz() const { return engine.lowcutHz; }
    float pregain() const { return engine.pregain; }
    float modAmount() const { return engine.modAmount; }

    // True when every float the engine keeps between frames is finite.
    bool stateIsFinite() const
    {
        return engine.network.holdsOnlyFiniteValues() && engine.inputChorus.holdsOnlyFiniteValues() &&
               engine.predelay.holdsOnlyFiniteValues() && engine.lowCut.holdsOnlyFiniteValues() &&
               engine.shaping.hold().holdsOnlyFiniteValues();
    }
};

} // namespace kelvo::dsp
