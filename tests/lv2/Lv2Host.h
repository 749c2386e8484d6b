#pragma once

// A small offline LV2 host on lilv: it loads one bundle, offers the features a
// real host gives (urid:map and unmap, options with the block length and sample
// rate, bounded block length), feeds patch:Set messages through the control
// input's atom sequence and reads what the plug-in reports on its atom output.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zarva::lv2
{
// Strings to URIDs and back, for the plug-in and for the host's own messages.
class UridMap final
{
public:
    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid) const;

    LV2_URID_Map* mapFeatureData() { return &mapData; }
    LV2_URID_Unmap* unmapFeatureData() { return &unmapData; }

private:
    std::unordered_map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
    LV2_URID_Map mapData { this, [] (LV2_URID_Map_Handle h, const char* uri)
                           { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapData { this, [] (LV2_URID_Unmap_Handle h, LV2_URID urid)
                               { return static_cast<UridMap*> (h)->unmap (urid); } };
};

struct ScalePoint
{
    std::string label;
    float value = 0.0f;
};

// One lv2:Parameter as the bundle's data describes it.
struct ParameterInfo
{
    std::string id; // the part of the URI after the plug-in's own
    std::string label;
    float defaultValue = 0.0f, minimum = 0.0f, maximum = 0.0f;
    bool enumeration = false, toggled = false;
    std::vector<ScalePoint> scalePoints; // by value
};

// One control port as the bundle's data describes it.
struct ControlPortInfo
{
    uint32_t index = 0;
    bool input = false;
    std::string designation;
    std::optional<float> defaultValue;
    std::vector<std::string> properties;
};

// A state as the plug-in stored it: each property's key, type and value.
struct StateProperty
{
    std::string key, type;
    std::string value; // the stored bytes
};
using SavedState = std::vector<StateProperty>;

// The world with one bundle loaded, and the plug-in found in it.
class Lv2Bundle final
{
public:
    Lv2Bundle (const std::string& bundlePath, const std::string& pluginUri);
    ~Lv2Bundle();
    Lv2Bundle (const Lv2Bundle&) = delete;
    Lv2Bundle& operator= (const Lv2Bundle&) = delete;

    const LilvPlugin* plugin() const { return found; }
    const std::string& uri() const { return pluginUri; }
    LilvWorld* world() const { return lilvWorld; }

    std::vector<ParameterInfo> parameters() const;
    std::optional<ControlPortInfo> controlPort (const std::string& symbol) const;

private:
    std::optional<float> floatValue (const LilvNode* subject, const char* predicate) const;
    std::string stringValue (const LilvNode* subject, const char* predicate) const;
    bool hasValue (const LilvNode* subject, const char* predicate, const char* object) const;

    LilvWorld* lilvWorld = nullptr;
    const LilvPlugin* found = nullptr;
    std::string pluginUri;
};

// One running instance: audio through fixed stereo buffers, parameters as
// patch:Set messages, state through the plug-in's state interface.
class Lv2Instance final
{
public:
    Lv2Instance (const Lv2Bundle& bundle, double sampleRate, uint32_t maxBlockLength);
    ~Lv2Instance();
    Lv2Instance (const Lv2Instance&) = delete;
    Lv2Instance& operator= (const Lv2Instance&) = delete;

    bool valid() const { return instance != nullptr; }

    // Sent with the next run, in call order, at frame 0.
    void setParameter (const std::string& id, float plainValue);
    void setEnabled (bool on) { enabledValue = on ? 1.0f : 0.0f; }
    void setFreeWheeling (bool on) { freeWheelingValue = on ? 1.0f : 0.0f; }

    // Processes `frames` (at most the maximum block length) frames of stereo audio;
    // the inputs are copied in before the call, the outputs out after it.
    void run (const float* inLeft, const float* inRight, float* outLeft, float* outRight, uint32_t frames);
    // Only the plug-in's run, on the buffers prepared by prepareRun, for callers
    // that measure exactly that call.
    void prepareRun (const float* inLeft, const float* inRight, uint32_t frames);
    void runPrepared (uint32_t frames);
    void collectOutputs (float* outLeft, float* outRight, uint32_t frames);

    // The parameters the plug-in reported in the last run, by ID.
    const std::map<std::string, float>& reportedParameters() const { return reported; }
    float latency() const { return latencyValue; }

    // The plug-in's state, through its state interface: every property it stores,
    // and back.
    std::optional<SavedState> saveState();
    bool restoreState (const SavedState& state);

private:
    void writeEvents();
    void readEvents();
    std::string idOf (LV2_URID property) const;

    const Lv2Bundle& bundle;
    UridMap urids;
    uint32_t maxFrames;
    int32_t maxBlockOption, minBlockOption = 1, sequenceSizeOption;
    float sampleRateOption;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;
    LilvInstance* instance = nullptr;

    std::vector<float> audioIn[2], audioOut[2];
    std::vector<uint64_t> atomIn, atomOut; // 8-byte aligned, as the atom headers need
    float latencyValue = -1.0f, enabledValue = 1.0f, freeWheelingValue = 0.0f;

    std::vector<std::pair<LV2_URID, float>> pending;
    std::map<std::string, float> reported;
};
} // namespace zarva::lv2
