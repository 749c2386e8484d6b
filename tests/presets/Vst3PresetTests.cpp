// The factory bank as a VST3 host meets it: each .vstpreset file is read back with
// the SDK's own preset file code and applied to the built bundle, loaded from
// outside (dlopen, module entry, factory), through its component and controller.
#include "ProjectState.h"
#include "presets/PresetBank.h"

#include <base/source/fobject.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/vstpresetfile.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The interface IDs a host asks for (the SDK's libraries define the others).
namespace Steinberg::Vst
{
DEF_CLASS_IID (IComponent)
DEF_CLASS_IID (IConnectionPoint)
DEF_CLASS_IID (IEditController)
} // namespace Steinberg::Vst

using namespace Steinberg;
using zarva::presets::FactoryPreset;

namespace
{
// Read once, on the first call, and shared by the tests of this file. References into it stay
// valid until the program ends.
const std::vector<FactoryPreset>& bank()
{
    static const auto table = zarva::presets::readBank (ZARVA_PRESET_TABLE);
    return table;
}

std::string presetPath (const FactoryPreset& preset)
{
    return std::string (ZARVA_VST3_PRESETS_DIR) + "/" + preset.name + ".vstpreset";
}

// The loader and the header checks compare with this ID, so it has to match the one the built
// bundle registers. It is copied as raw bytes because a `TUID` holds `char`, and values above 127
// in its initialiser would be narrowing.
FUID processorClassId()
{
    const std::uint8_t bytes[16] = { 0xab, 0xcd, 0xef, 0x01, 0x91, 0x82, 0xfa, 0xeb,
                                     'Q',  'u',  'i',  'n',  'Z',  'a',  'p',  't' };
    TUID tuid {};
    std::memcpy (tuid, bytes, sizeof tuid);
    return FUID::fromTUID (tuid);
}

// The bytes are copied out, so the result may outlive the stream.
std::vector<char> streamBytes (MemoryStream& stream)
{
    return { stream.getData(), stream.getData() + stream.getSize() };
}

// A component block split into the processor's part and the framework's trailer
// (the private data with bypass, its size and the magic text), when it has one.
struct SplitState
{
    std::vector<char> processor;
    std::vector<char> trailer;
};

SplitState splitState (const std::vector<char>& block)
{
    const std::string magic = "JUCEPrivateData";
    // The default is the whole block as the processor's part, returned as such when there is no
    // trailer.
    SplitState split { block, {} };
    // The size test must come first: in a block shorter than the magic text, `end() -
    // magic.size()` would point before its beginning. The smallest trailer is 31 bytes, 15 of text
    // and 16 of numbers.
    if (block.size() < magic.size() + 16 || ! std::equal (magic.begin(), magic.end(), block.end() - magic.size()))
        return split;

    std::uint64_t privateSize = 0;
    // The size stands in the eight bytes directly before the magic text, that is 23 bytes from the
    // end.
    std::memcpy (&privateSize, block.data() + block.size() - magic.size() - 8, 8);
    // The 16 covers the size field and eight more bytes that also count as trailer. In a block of
    // 200 bytes with 40 of private data, 200 - 15 - 16 - 40 leaves 129 for the processor and 71
    // for the trailer.
    const auto processorSize = block.size() - magic.size() - 16 - privateSize;
    split.processor.assign (block.begin(), block.begin() + static_cast<long> (processorSize));
    split.trailer.assign (block.begin() + static_cast<long> (processorSize), block.end());
    return split;
}

// The bundle's shared object, entered once for the test's lifetime.
class Bundle
{
public:
    Bundle()
        : handle (dlopen (ZARVA_VST3_BINARY, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr)
            return;
        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (*)();
        auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
        // The module has to be entered before its factory is asked for. If a symbol is missing or
        // the entry reports failure, `factory` stays null, which the fixture checks first.
        if (entry != nullptr && getFactory != nullptr && entry (handle))
            factory = getFactory();
    }

    ~Bundle()
    {
        if (factory != nullptr)
        {
            // The order is fixed: release the factory, leave the module, close the library.
            // `release` and `ModuleExit` both run code that `dlclose` may unmap.
            factory->release();
            using Exit = bool (*)();
            if (auto exit = reinterpret_cast<Exit> (dlsym (handle, "ModuleExit")))
                exit();
        }
        if (handle != nullptr)
            dlclose (handle);
    }

    void* handle;
    IPluginFactory* factory = nullptr;
};

// One plug-in instance as a host sets it up: component and controller, each
// initialised, connected both ways.
class PresetHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here ends the set-up and skips the test body, but `TearDown` still
        // runs. That is why the pointers start as null and are tested there.
        ASSERT_NE (bundle.factory, nullptr) << dlerror();
        component = create<Vst::IComponent> (processorClassId());
        ASSERT_NE (component, nullptr);
        // No host context is passed, so the plug-in has to initialise without one.
        ASSERT_EQ (component->initialize (nullptr), kResultOk);

        TUID controllerId {};
        // The controller's class is asked from the component, as a host does it, so no second ID
        // has to be kept in this file.
        ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
        controller = create<Vst::IEditController> (FUID::fromTUID (controllerId));
        ASSERT_NE (controller, nullptr);
        ASSERT_EQ (controller->initialize (nullptr), kResultOk);

        // `queryInterface` adds a reference, so both connection points need a `release` of their
        // own, besides those of the component and the controller.
        ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint)),
                   kResultOk);
        ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint)),
                   kResultOk);
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    // Undoes the set-up backwards: disconnect, release the connection points, then terminate and
    // release the two objects. The bundle is a member and is destroyed after this, when no
    // instance is left.
    void TearDown() override
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        // The casts give the two pointers the one type that the list needs; a null pointer stays
        // null through them.
        for (FUnknown* point : { static_cast<FUnknown*> (componentPoint), static_cast<FUnknown*> (controllerPoint) })
            if (point != nullptr)
                point->release();
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    // The caller gets the one reference and has to release it. Null means that the factory refused
    // the class or the interface.
    template <typename Interface>
    Interface* create (const FUID& id)
    {
        Interface* object = nullptr;
        TUID tuid {};
        id.toTUID (tuid);
        if (bundle.factory->createInstance (tuid, Interface::iid, reinterpret_cast<void**> (&object)) != kResultOk)
            return nullptr;
        return object;
    }

    // A host restoring a project: the component takes the block, then the controller.
    void restoreProject (const std::string& xml)
    {
        // The stream works on this memory without taking it over, so the block has to live until
        // both calls are done.
        auto block = projectStateBlock (xml);

        MemoryStream stream (block.data(), static_cast<TSize> (block.size()));
        ASSERT_EQ (component->setState (&stream), kResultOk);
        // Reading the state has moved the stream's position forward; without going back, the
        // controller would start where the component stopped.
        stream.seek (0, IBStream::kIBSeekSet, nullptr);
        ASSERT_EQ (controller->setComponentState (&stream), kResultOk);
    }

    SplitState componentState()
    {
        MemoryStream stream;
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. After a failure, the split is done on whatever the stream holds.
        EXPECT_EQ (component->getState (&stream), kResultOk);
        return splitState (streamBytes (stream));
    }

    bool loadPreset (const std::string& path)
    {
        // `owned` takes over the reference that `open` returns, so the file is closed when this
        // function ends. A file that can't be opened makes the result false.
        auto file = owned (Vst::FileStream::open (path.c_str(), "rb"));
        return file != nullptr && Vst::PresetFile::loadPreset (file, processorClassId(), component, controller);
    }

    // The controller's parameter whose title or flags match.
    Vst::ParamID findParameter (const std::u16string& title, int32 flags = 0)
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            controller->getParameterInfo (i, info);
            // With `flags` given, the title is ignored and any common bit is a match; without, the
            // title must be equal. The first match in the controller's order wins.
            if ((flags != 0 && (info.flags & flags) != 0) ||
                (flags == 0 && std::u16string (reinterpret_cast<const char16_t*> (info.title)) == title))
                return info.id;
        }
        // The failure is recorded, but the caller goes on with ID 0, so later messages of the same
        // test may follow from this one.
        ADD_FAILURE() << "no such parameter";
        return 0;
    }

    // Each test has its own fixture and so enters and leaves the module itself.
    Bundle bundle;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};
} // namespace

TEST (Vst3PresetFiles, EachTablePresetHasOneFileWithClassIdNameDescriptionAndNoMixLevels)
{
    ASSERT_GE (bank().size(), 12u);
    ASSERT_LE (bank().size(), 16u);

    // Counting the folder covers the other direction: a leftover file of a preset that is no
    // longer in the table would go unnoticed by the loop below.
    size_t filesInFolder = 0;
    for (const auto& entry : std::filesystem::directory_iterator (ZARVA_VST3_PRESETS_DIR))
        filesInFolder += entry.path().extension() == ".vstpreset" ? 1 : 0;
    EXPECT_EQ (filesInFolder, bank().size());

    for (const auto& preset : bank())
    {
        SCOPED_TRACE (preset.name);
        auto file = owned (Vst::FileStream::open (presetPath (preset).c_str(), "rb"));
        ASSERT_NE (file, nullptr);

        Vst::PresetFile reader (file);
        // The chunk list has to be read first, since the class ID and the lookups below are
        // answered from what it loaded.
        ASSERT_TRUE (reader.readChunkList());
        EXPECT_EQ (reader.getClassID(), processorClassId());
        EXPECT_TRUE (reader.contains (Vst::kComponentState));
        // With no controller chunk in the file, the controller gets its values from the component
        // state when the preset is loaded.
        EXPECT_FALSE (reader.contains (Vst::kControllerState));

        int32 size = 0;
        // The first call, without a buffer, only reports the size; the second fills a buffer of
        // that size.
        ASSERT_TRUE (reader.readMetaInfo (nullptr, size));
        std::string info (static_cast<size_t> (size), '\0');
        ASSERT_TRUE (reader.readMetaInfo (info.data(), size));
        EXPECT_NE (info.find ("id=\"Name\" value=\"" + preset.name + "\""), std::string::npos) << info;
        EXPECT_NE (info.find ("id=\"QuintorLab.Description\" value=\"" + preset.description + "\""), std::string::npos)
            << info;

        // The component chunk: the processor's block alone, every parameter but the mix levels.
        ASSERT_TRUE (reader.seekToComponentState());
        const auto* entry = reader.getEntry (Vst::kComponentState);
        std::vector<char> chunk (static_cast<size_t> (entry->size));
        int32 read = 0;
        ASSERT_EQ (file->read (chunk.data(), static_cast<int32> (chunk.size()), &read), kResultOk);
        // Bypass is kept in the trailer, so a chunk without one has no bypass value to bring
        // along.
        EXPECT_TRUE (splitState (chunk).trailer.empty());

        const auto values = zarva::presets::readStateValues (chunk);
        EXPECT_EQ (values.size(), preset.values.size());
        // The equal count above doesn't say which parameters are stored, so the two mix levels are
        // ruled out by name.
        EXPECT_EQ (values.count ("dry") + values.count ("wet"), 0u);
    }
}

TEST_F (PresetHostTest, EveryPresetSetsItsValuesAndLeavesDryAndWetWhereTheUserSetThem)
{
    // A project that sets every parameter, mix levels far from their defaults.
    restoreProject (R"(<PARAMETERS><PARAM id="dry" value="0.25"/><PARAM id="wet" value="1.4"/>)"
                    R"(<PARAM id="size" value="0.01"/><PARAM id="time" value="0.02"/>)"
                    R"(<PARAM id="predelay" value="249"/><PARAM id="tone" value="0.99"/>)"
                    R"(<PARAM id="diffusion" value="0.01"/><PARAM id="lowcut" value="999"/>)"
                    R"(<PARAM id="pregain" value="3.9"/><PARAM id="freeze" value="1"/>)"
                    R"(<PARAM id="mod" value="0.99"/><PARAM id="quality" value="3"/></PARAMETERS>)");
    const auto dryId = findParameter (u"Dry");
    const auto wetId = findParameter (u"Wet");
    // Taken after the project is restored and before the first preset, so they stand for the
    // user's settings throughout the loop.
    const auto dryShown = controller->getParamNormalized (dryId);
    const auto wetShown = controller->getParamNormalized (wetId);

    // The presets are loaded one after another into the same instance. The first must replace the
    // project's extreme values, and each later one those of the preset before it.
    for (const auto& preset : bank())
    {
        SCOPED_TRACE (preset.name);
        ASSERT_TRUE (loadPreset (presetPath (preset)));

        const auto values = zarva::presets::readStateValues (componentState().processor);
        ASSERT_EQ (values.size(), 12u);
        EXPECT_NEAR (values.at ("dry"), 0.25, 1e-6);
        EXPECT_NEAR (values.at ("wet"), 1.4, 1e-6);
        for (const auto& [id, value] : preset.values)
            EXPECT_NEAR (values.at (id), zarva::presets::storedValue (value), 1e-4) << id;

        // Compared exactly, with no tolerance: loading a preset must leave what the controller
        // shows for these two untouched.
        EXPECT_EQ (controller->getParamNormalized (dryId), dryShown);
        EXPECT_EQ (controller->getParamNormalized (wetId), wetShown);
    }
}

TEST_F (PresetHostTest, APresetNeverSwitchesBypass)
{
    const auto bypassId = findParameter ({}, Vst::ParameterInfo::kIsBypass);
    const auto& preset = bank().front();

    // Both states are tried, because a preset that always switched bypass off would pass with 0
    // alone, and one that always switched it on would pass with 1.
    for (const double bypass : { 1.0, 0.0 })
    {
        SCOPED_TRACE (bypass);
        ASSERT_EQ (controller->setParamNormalized (bypassId, bypass), kResultOk);
        const auto before = componentState().trailer;
        // Without this check, two missing trailers would be equal and the comparison below would
        // prove nothing.
        ASSERT_FALSE (before.empty());

        ASSERT_TRUE (loadPreset (presetPath (preset)));
        EXPECT_EQ (controller->getParamNormalized (bypassId), bypass);
        EXPECT_EQ (componentState().trailer, before);
    }
}

TEST_F (PresetHostTest, BypassReachesTheSavedStateSoTheCheckAboveCanSeeIt)
{
    const auto bypassId = findParameter ({}, Vst::ParameterInfo::kIsBypass);
    ASSERT_EQ (controller->setParamNormalized (bypassId, 0.0), kResultOk);
    const auto playing = componentState().trailer;
    ASSERT_EQ (controller->setParamNormalized (bypassId, 1.0), kResultOk);
    // If the trailer were the same in both states, the equality in the test above would hold
    // whatever a preset did to bypass.
    EXPECT_NE (componentState().trailer, playing);
}

TEST_F (PresetHostTest, APresetOfAnotherPlugInIsRefused)
{
    // The same file with another class ID in its header: the SDK's reader refuses it.
    std::ifstream file (presetPath (bank().front()), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as the
    // declaration of a function.
    std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    // The overwrite below touches bytes 8 to 15; the check demands more than the 40 bytes that
    // reach to the end of the class ID.
    ASSERT_GT (bytes.size(), 40u);
    std::memcpy (bytes.data() + 8, "00000000", 8);
    MemoryStream copy (bytes.data(), static_cast<TSize> (bytes.size()));

    // Kept to show that a refusal comes before anything is applied: the component's values must be
    // the same afterwards, byte for byte.
    const auto before = componentState().processor;
    EXPECT_FALSE (Vst::PresetFile::loadPreset (&copy, processorClassId(), component, controller));
    EXPECT_EQ (componentState().processor, before);
}
