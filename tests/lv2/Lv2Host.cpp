/*
 * Loads a bundle with lilv, answers questions about its parameters and control ports, and runs an
 * instance of its plug-in on buffers the host owns. Parameter changes wait in a queue until the
 * next run, which writes them as patch:Set events into the input sequence; after the run, the same
 * kind of event is read back from the output sequence. The URID map is shared by the plug-in, the
 * event code and the state callbacks, so a number means the same URI to all of them. The bundle
 * must outlive the instances made from it.
 */
#include "Lv2Host.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cstring>

namespace zarva::lv2
{
namespace
{
constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
constexpr const char* rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
// Size of each of the two atom buffers, also announced to the plug-in as the sequence size option.
constexpr size_t atomBufferBytes = 64 * 1024;

// Owns one lilv node and frees it at the end of the scope. A null node is fine, as lilv_node_free
// accepts it. Nodes obtained from a collection belong to that collection and must not be wrapped
// in this.
struct Node
{
    explicit Node (LilvNode* n)
        : node (n)
    {
    }
    ~Node() { lilv_node_free (node); }
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
    LilvNode* node;
};
} // namespace

//==============================================================================
LV2_URID UridMap::map (const char* uri)
{
    // The next number is offered, but emplace keeps the existing one for a known URI. The first
    // URI gets 1, the second 2, and asking for the first again still gives 1. The string is
    // appended only when added, which keeps URID n at index n - 1.
    const auto [it, added] = ids.emplace (uri, static_cast<LV2_URID> (uris.size() + 1));
    if (added)
        uris.emplace_back (uri);
    return it->second;
}

const char* UridMap::unmap (LV2_URID urid) const
{
    // URID 0 is never handed out, so it gives null, as does a number beyond the last one mapped.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

//==============================================================================
Lv2Bundle::Lv2Bundle (const std::string& bundlePath, const std::string& uri)
    : lilvWorld (lilv_world_new()),
      pluginUri (uri)
{
    // A bundle URI has to end in a slash, because relative URIs in the bundle are resolved against
    // it.
    const auto path = bundlePath.back() == '/' ? bundlePath : bundlePath + "/";
    const Node bundleUri { lilv_new_file_uri (lilvWorld, nullptr, path.c_str()) };
    lilv_world_load_bundle (lilvWorld, bundleUri.node);

    const Node wanted { lilv_new_uri (lilvWorld, uri.c_str()) };
    // The plug-in is borrowed from the world and is not freed separately. It stays null when the
    // bundle does not hold the wanted URI.
    found = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (lilvWorld), wanted.node);
    // The plug-in's own data (its parameters among it) is read on demand; read it now.
    if (found != nullptr)
        lilv_world_load_resource (lilvWorld, wanted.node);
}

Lv2Bundle::~Lv2Bundle()
{
    // This also ends the life of what plugin() returned.
    lilv_world_free (lilvWorld);
}

std::optional<float> Lv2Bundle::floatValue (const LilvNode* subject, const char* predicate) const
{
    const Node p { lilv_new_uri (lilvWorld, predicate) };
    const Node value { lilv_world_get (lilvWorld, subject, p.node, nullptr) };
    if (value.node == nullptr || ! (lilv_node_is_float (value.node) || lilv_node_is_int (value.node)))
        return std::nullopt;
    return lilv_node_as_float (value.node);
}

std::string Lv2Bundle::stringValue (const LilvNode* subject, const char* predicate) const
{
    const Node p { lilv_new_uri (lilvWorld, predicate) };
    const Node value { lilv_world_get (lilvWorld, subject, p.node, nullptr) };
    // An absent value reads as an empty string, the same as an empty literal.
    return value.node != nullptr ? lilv_node_as_string (value.node) : "";
}

bool Lv2Bundle::hasValue (const LilvNode* subject, const char* predicate, const char* object) const
{
    const Node p { lilv_new_uri (lilvWorld, predicate) };
    const Node o { lilv_new_uri (lilvWorld, object) };
    return lilv_world_ask (lilvWorld, subject, p.node, o.node);
}

std::vector<ParameterInfo> Lv2Bundle::parameters() const
{
    std::vector<ParameterInfo> result;
    const Node type { lilv_new_uri (lilvWorld, rdfType) };
    const Node parameterClass { lilv_new_uri (lilvWorld, LV2_CORE_PREFIX "Parameter") };
    const Node scalePoint { lilv_new_uri (lilvWorld, LV2_CORE__scalePoint) };
    const auto prefix = pluginUri + ":";

    // The search covers the whole world, not one plug-in; the prefix test below picks the
    // parameters of this one.
    LilvNodes* found = lilv_world_find_nodes (lilvWorld, nullptr, type.node, parameterClass.node);
    LILV_FOREACH (nodes, i, found)
    {
        const LilvNode* node = lilv_nodes_get (found, i);
        const std::string uri = lilv_node_as_uri (node);
        // Searching backwards from position 0 can only match at the very start. With the plug-in
        // URI urn:x, urn:x:gain passes and leaves the ID "gain".
        if (uri.rfind (prefix, 0) != 0)
            continue;

        ParameterInfo info;
        info.id = uri.substr (prefix.size());
        info.label = stringValue (node, rdfsLabel);
        // A missing number becomes -1.0e30, far outside ordinary ranges, so it cannot pass for a
        // real default or limit of 0.
        info.defaultValue = floatValue (node, LV2_CORE__default).value_or (-1.0e30f);
        info.minimum = floatValue (node, LV2_CORE__minimum).value_or (-1.0e30f);
        info.maximum = floatValue (node, LV2_CORE__maximum).value_or (-1.0e30f);
        info.enumeration = hasValue (node, LV2_CORE__portProperty, LV2_CORE__enumeration);
        info.toggled = hasValue (node, LV2_CORE__portProperty, LV2_CORE__toggled);

        LilvNodes* points = lilv_world_find_nodes (lilvWorld, node, scalePoint.node, nullptr);
        LILV_FOREACH (nodes, j, points)
        {
            const LilvNode* point = lilv_nodes_get (points, j);
            info.scalePoints.push_back (
                { stringValue (point, rdfsLabel), floatValue (point, rdfValue).value_or (-1.0f) });
        }
        lilv_nodes_free (points);
        // The order in which the points are found is not relied on; sorting gives callers the
        // choices by rising value.
        std::sort (info.scalePoints.begin(), info.scalePoints.end(),
                   [] (const auto& a, const auto& b) { return a.value < b.value; });
        result.push_back (std::move (info));
    }
    lilv_nodes_free (found);
    return result;
}

// Needs a bundle whose plug-in was found. An unknown symbol and a port of another kind, such as
// audio, both give nullopt.
std::optional<ControlPortInfo> Lv2Bundle::controlPort (const std::string& symbol) const
{
    const Node symbolNode { lilv_new_string (lilvWorld, symbol.c_str()) };
    const LilvPort* port = lilv_plugin_get_port_by_symbol (found, symbolNode.node);
    const Node controlClass { lilv_new_uri (lilvWorld, LV2_CORE__ControlPort) };
    const Node inputClass { lilv_new_uri (lilvWorld, LV2_CORE__InputPort) };
    if (port == nullptr || ! lilv_port_is_a (found, port, controlClass.node))
        return std::nullopt;

    ControlPortInfo info;
    info.index = lilv_port_get_index (found, port);
    info.input = lilv_port_is_a (found, port, inputClass.node);

    const Node designation { lilv_new_uri (lilvWorld, LV2_CORE__designation) };
    // Only the first designation is kept; without one the string stays empty.
    if (LilvNodes* d = lilv_port_get_value (found, port, designation.node))
    {
        info.designation = lilv_node_as_uri (lilv_nodes_get_first (d));
        lilv_nodes_free (d);
    }

    // The two null arguments leave out minimum and maximum. The default arrives as a node that has
    // to be freed here, and it stays null if the port declares none, which leaves the optional
    // empty.
    LilvNode* defaultValue = nullptr;
    lilv_port_get_range (found, port, &defaultValue, nullptr, nullptr);
    if (defaultValue != nullptr)
        info.defaultValue = lilv_node_as_float (defaultValue);
    lilv_node_free (defaultValue);

    LilvNodes* properties = lilv_port_get_properties (found, port);
    LILV_FOREACH (nodes, i, properties)
    {
        info.properties.emplace_back (lilv_node_as_uri (lilv_nodes_get (properties, i)));
    }
    lilv_nodes_free (properties);
    return info;
}

//==============================================================================
Lv2Instance::Lv2Instance (const Lv2Bundle& b, double sampleRate, uint32_t maxBlockLength)
    : bundle (b),
      maxFrames (maxBlockLength),
      maxBlockOption (static_cast<int32_t> (maxBlockLength)),
      sequenceSizeOption (static_cast<int32_t> (atomBufferBytes)),
      sampleRateOption (static_cast<float> (sampleRate))
{
    const auto intType = urids.map (LV2_ATOM__Int);
    // Each option holds a pointer to its value, so the values are members that live as long as the
    // instance rather than locals of this constructor.
    const auto option = [this] (const char* key, LV2_URID type, uint32_t size, const void* value)
    { return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids.map (key), size, type, value }; };
    options = { option (LV2_BUF_SIZE__maxBlockLength, intType, sizeof (int32_t), &maxBlockOption),
                option (LV2_BUF_SIZE__minBlockLength, intType, sizeof (int32_t), &minBlockOption),
                option (LV2_BUF_SIZE__sequenceSize, intType, sizeof (int32_t), &sequenceSizeOption),
                option (LV2_PARAMETERS__sampleRate, urids.map (LV2_ATOM__Float), sizeof (float), &sampleRateOption),
                LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

    mapFeature = { LV2_URID__map, urids.mapFeatureData() };
    unmapFeature = { LV2_URID__unmap, urids.unmapFeatureData() };
    // The options must be complete by now, since growing the vector later would move the array
    // this feature points to. An all-zero entry marks its end.
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // A null pointer ends the list, as LV2 expects. The entries point into this object, which is
    // one reason it cannot be copied.
    features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    // The buffers get their final size before the ports are connected. The plug-in keeps the raw
    // addresses, so resizing one later would leave it with a dangling pointer.
    for (auto& channel : audioIn)
        channel.assign (maxFrames, 0.0f);
    for (auto& channel : audioOut)
        channel.assign (maxFrames, 0.0f);
    // 65536 bytes make 8192 elements of 8 bytes.
    atomIn.assign (atomBufferBytes / sizeof (uint64_t), 0);
    atomOut.assign (atomBufferBytes / sizeof (uint64_t), 0);

    // With no plug-in, or if instantiation fails below, the instance stays null and valid() is
    // false. Callers must check that before running it or using its state.
    if (bundle.plugin() == nullptr)
        return;
    instance = lilv_plugin_instantiate (bundle.plugin(), sampleRate, features.data());
    if (instance == nullptr)
        return;

    const std::pair<const char*, void*> connections[] = {
        { "audio_in_1", audioIn[0].data() },
        { "audio_in_2", audioIn[1].data() },
        { "audio_out_1", audioOut[0].data() },
        { "audio_out_2", audioOut[1].data() },
        { "in", atomIn.data() },
        { "out", atomOut.data() },
        { "latency", &latencyValue },
        { "freeWheeling", &freeWheelingValue },
        { "enabled", &enabledValue },
    };
    // Ports are found by symbol, so their index in the bundle's data may change freely. A symbol
    // the plug-in does not have is skipped.
    for (const auto& [symbol, buffer] : connections)
    {
        const Node symbolNode { lilv_new_string (bundle.world(), symbol) };
        if (const LilvPort* port = lilv_plugin_get_port_by_symbol (bundle.plugin(), symbolNode.node))
            lilv_instance_connect_port (instance, lilv_port_get_index (bundle.plugin(), port), buffer);
    }
    lilv_instance_activate (instance);
}

Lv2Instance::~Lv2Instance()
{
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

void Lv2Instance::setParameter (const std::string& id, float plainValue)
{
    // Setting one parameter twice before a run queues two messages; neither replaces the other.
    pending.emplace_back (urids.map ((bundle.uri() + ":" + id).c_str()), plainValue);
}

// Builds the whole input sequence anew for each run, so old events are not sent again. With
// nothing pending the plug-in still gets a valid, empty sequence.
void Lv2Instance::writeEvents()
{
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, urids.mapFeatureData());
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomBufferBytes);

    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    for (const auto& [property, value] : pending)
    {
        LV2_Atom_Forge_Frame object;
        // The time stamp has to precede the event's body. Frame 0 makes the change apply from the
        // start of the block.
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, property);
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &object);
    }
    // Frames close in reverse order: each object inside the loop, the sequence around them last.
    lv2_atom_forge_pop (&forge, &sequence);
    pending.clear();

    // The output's capacity, announced in its header as hosts do.
    auto* out = reinterpret_cast<LV2_Atom*> (atomOut.data());
    // The size leaves out the 8-byte header: 65536 - 8 = 65528. It has to be set before each run,
    // because the plug-in puts its own sequence header over it.
    out->size = static_cast<uint32_t> (atomBufferBytes - sizeof (LV2_Atom));
    out->type = urids.map (LV2_ATOM__Chunk);
}

std::string Lv2Instance::idOf (LV2_URID property) const
{
    const char* uri = urids.unmap (property);
    const auto prefix = bundle.uri() + ":";
    // A URID that is unknown or belongs to another prefix gives an empty ID.
    if (uri == nullptr || std::strncmp (uri, prefix.c_str(), prefix.size()) != 0)
        return {};
    return uri + prefix.size();
}

void Lv2Instance::readEvents()
{
    // Cleared before the early return, so a run without an output sequence does not show the
    // reports of an earlier one.
    reported.clear();
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (atomOut.data());
    // If the plug-in wrote nothing, the type is still the Chunk set by writeEvents.
    if (sequence->atom.type != urids.map (LV2_ATOM__Sequence))
        return;

    const auto set = urids.map (LV2_PATCH__Set);
    const auto floatType = urids.map (LV2_ATOM__Float);
    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (event->body.type != urids.map (LV2_ATOM__Object) || object->body.otype != set)
            continue;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        // The closing 0 ends the list of keys. A key the object lacks leaves its pointer null,
        // which is tested next.
        lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value,
                             0);
        // Values of other types are ignored. If a parameter is reported more than once, the last
        // event in the sequence wins.
        if (property != nullptr && value != nullptr && value->type == floatType)
            reported[idOf (reinterpret_cast<const LV2_Atom_URID*> (property)->body)] =
                reinterpret_cast<const LV2_Atom_Float*> (value)->body;
    }
}

// First of three steps, followed by runPrepared and collectOutputs with the same frame count. The
// count must not exceed the maximum block length, as only run() limits it. The copying and event
// writing happen here to keep them out of the measured call.
void Lv2Instance::prepareRun (const float* inLeft, const float* inRight, uint32_t frames)
{
    std::copy (inLeft, inLeft + frames, audioIn[0].begin());
    std::copy (inRight, inRight + frames, audioIn[1].begin());
    writeEvents();
}

void Lv2Instance::runPrepared (uint32_t frames)
{
    lilv_instance_run (instance, frames);
}

// Must follow runPrepared, as both the audio and the events are read from the buffers that the run
// filled.
void Lv2Instance::collectOutputs (float* outLeft, float* outRight, uint32_t frames)
{
    std::copy (audioOut[0].begin(), audioOut[0].begin() + frames, outLeft);
    std::copy (audioOut[1].begin(), audioOut[1].begin() + frames, outRight);
    readEvents();
}

void Lv2Instance::run (const float* inLeft, const float* inRight, float* outLeft, float* outRight, uint32_t frames)
{
    // A request for 1024 frames with a maximum of 512 processes 512 and leaves the rest of the
    // output untouched.
    prepareRun (inLeft, inRight, std::min (frames, maxFrames));
    runPrepared (std::min (frames, maxFrames));
    collectOutputs (outLeft, outRight, std::min (frames, maxFrames));
}

//==============================================================================
std::optional<SavedState> Lv2Instance::saveState()
{
    const auto* state =
        static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    if (state == nullptr)
        return std::nullopt;

    SavedState saved;
    // The state interface takes a plain function pointer, so the lambda captures nothing and
    // reaches its data through the handle. Keys and types are kept as URIs, because URID numbers
    // hold only for one map. The bytes are copied, as the plug-in's pointer need not last beyond
    // the call.
    const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                           uint32_t) -> LV2_State_Status
    {
        auto& context = *static_cast<std::pair<SavedState*, UridMap*>*> (handle);
        context.first->push_back ({ context.second->unmap (key), context.second->unmap (type),
                                    std::string (static_cast<const char*> (value), size) });
        return LV2_STATE_SUCCESS;
    };
    std::pair<SavedState*, UridMap*> context { &saved, &urids };
    if (state->save (lilv_instance_get_handle (instance), store, &context, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                     features.data()) != LV2_STATE_SUCCESS)
        return std::nullopt;
    return saved;
}

bool Lv2Instance::restoreState (const SavedState& saved)
{
    const auto* state =
        static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    if (state == nullptr)
        return false;

    struct Context
    {
        const SavedState& saved;
        UridMap& urids;
    } context { saved, urids };
    // Looks for the key by mapping each saved URI through this instance's own map, so a state
    // saved by another instance works even if its numbers differed. The returned pointer leads
    // into the saved state, which outlives the restore call. Null tells the plug-in that the
    // property is absent.
    const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                              uint32_t* flags) -> const void*
    {
        auto& c = *static_cast<Context*> (handle);
        for (const auto& property : c.saved)
        {
            if (c.urids.map (property.key.c_str()) != key)
                continue;
            *size = property.value.size();
            *type = c.urids.map (property.type.c_str());
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return property.value.data();
        }
        return nullptr;
    };
    return state->restore (lilv_instance_get_handle (instance), retrieve, &context,
                           LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data()) == LV2_STATE_SUCCESS;
}
} // namespace zarva::lv2
