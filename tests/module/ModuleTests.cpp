// Loads the built VST3 bundle the way a host does (dlopen, module entry, factory)
// and checks the identity it presents, using only the SDK's interface headers.
#define INIT_CLASS_IID
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/iplugincompatibility.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using namespace Steinberg;

namespace
{
using EntryFunction = bool (*) (void*);
using ExitFunction = bool (*)();
using FactoryFunction = IPluginFactory* (*)();

// The shared object to load: the one inside the bundle this build made, or, when
// ZARVA_VST3_BUNDLE names a bundle (an installed one, say), the same file inside that.
std::string moduleBinary()
{
    // An empty variable counts as unset.
    const char* bundle = std::getenv ("ZARVA_VST3_BUNDLE");
    if (bundle == nullptr || *bundle == 0)
        return ZARVA_VST3_BINARY;
    // The binary's place inside its bundle: Contents/<architecture>-linux/<name>.so.
    const std::string built = ZARVA_VST3_BINARY;
    // Steps back over three slashes, so that ".../A.vst3/Contents/x86_64-linux/A.so" leaves
    // "/Contents/x86_64-linux/A.so". The slash kept at the front joins it to the other bundle's
    // path.
    auto inside = built.size();
    for (int parts = 0; parts < 3; ++parts)
        inside = built.rfind ('/', inside - 1);
    return std::string (bundle) + built.substr (inside);
}

// The shared object inside the bundle, and its three entry points.
class Module
{
public:
    // A constructor cannot use ASSERT, so failures show as null members, which the tests check
    // before they call anything.
    Module()
    {
        // RTLD_NOW resolves the library's functions here, so a missing symbol fails the load and
        // not some later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
        // afterwards.
        handle = dlopen (moduleBinary().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry"));
        exit = reinterpret_cast<ExitFunction> (dlsym (handle, "ModuleExit"));
        getFactory = reinterpret_cast<FactoryFunction> (dlsym (handle, "GetPluginFactory"));
    }

    ~Module()
    {
        // Closing does not call the module's exit function. Whoever called entry has to balance
        // it, and release the objects it obtained, before this runs, as their code lives in the
        // library.
        if (handle != nullptr)
            dlclose (handle);
    }

    void* handle = nullptr;
    EntryFunction entry = nullptr;
    ExitFunction exit = nullptr;
    FactoryFunction getFactory = nullptr;
};

// A growable in-memory stream, enough for the compatibility description.
class MemoryStream final : public IBStream
{
public:
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        // No interface is handed out, not even IBStream itself; a caller has to work with the
        // pointer it was given.
        return kNoInterface;
    }
    // The count is constant because the stream lives on the test's stack: release must not delete
    // it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void*, int32, int32* numBytesRead) override
    {
        if (numBytesRead != nullptr)
            *numBytesRead = 0;
        return kResultFalse;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto* bytes = static_cast<const char*> (buffer);
        // Appending is enough because seek refuses to move, so the position is the end of the
        // data, which is also what tell reports.
        data.append (bytes, bytes + numBytes);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64, int32, int64*) override { return kResultFalse; }
    tresult PLUGIN_API tell (int64* pos) override
    {
        *pos = static_cast<int64> (data.size());
        return kResultOk;
    }

    std::string data;
};

// Builds the 16 bytes of a class ID: two words, most significant byte first, then eight
// characters. The words 0xabcdef01 and 0x9182faeb give ab cd ef 01 91 82 fa eb, followed by the
// bytes of the text. The classes of this factory differ in the second word alone.
std::vector<uint8_t> classId (uint32_t first, uint32_t second)
{
    std::vector<uint8_t> id;
    for (uint32_t word : { first, second })
        for (int shift = 24; shift >= 0; shift -= 8)
            id.push_back (static_cast<uint8_t> (word >> shift));
    for (char c : std::string ("QuinZapt"))
        id.push_back (static_cast<uint8_t> (c));
    return id;
}

std::string withoutSpace (std::string s)
{
    // The parameter is unsigned char because std::isspace is undefined for negative values other
    // than EOF, which a plain char can hold.
    s.erase (std::remove_if (s.begin(), s.end(), [] (unsigned char c) { return std::isspace (c); }), s.end());
    return s;
}

// Gives each test a loaded, entered module and its factory. The order of the end mirrors the
// start: release the factory, call exit, and last let the member's destructor close the library.
class ModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (module.handle, nullptr) << dlerror();
        ASSERT_NE (module.entry, nullptr);
        ASSERT_NE (module.exit, nullptr);
        ASSERT_NE (module.getFactory, nullptr);
        ASSERT_TRUE (module.entry (module.handle));
        factory = module.getFactory();
        ASSERT_NE (factory, nullptr);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the factory and the
        // exit function may still be null here.
        if (factory != nullptr)
            factory->release();
        if (module.exit != nullptr)
            EXPECT_TRUE (module.exit());
    }

    Module module;
    IPluginFactory* factory = nullptr;
};
} // namespace

// Which file the module came from, as the dynamic loader reports it; with
// ZARVA_VST3_BUNDLE set, it must lie inside that bundle.
TEST_F (ModuleTest, LoadsTheBundleAskedFor)
{
    // Looking up the address of a function from the module tells which file was really mapped,
    // whatever path was asked for.
    Dl_info info {};
    ASSERT_NE (dladdr (reinterpret_cast<void*> (module.getFactory), &info), 0);
    ASSERT_NE (info.dli_fname, nullptr);
    std::cout << "loaded " << info.dli_fname << std::endl;
    EXPECT_EQ (std::string (info.dli_fname), moduleBinary());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The added slash keeps "/x/A.vst3" from accepting a file in "/x/A.vst3-old".
    if (const char* bundle = std::getenv ("ZARVA_VST3_BUNDLE"); bundle != nullptr && *bundle != 0)
        EXPECT_EQ (std::string (info.dli_fname).rfind (std::string (bundle) + "/", 0), 0u) << info.dli_fname;
}

TEST_F (ModuleTest, FactoryNamesTheVendorWithUnicodeFlagOnly)
{
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Quintor Lab");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    // The exact value 16 is the SDK's kUnicode flag; a further flag set beside it would fail the
    // comparison.
    EXPECT_EQ (info.flags, 16);
}

TEST_F (ModuleTest, FactoryOffersExactlyThreeClassesInOrder)
{
    struct Expected
    {
        const char* category;
        const char* subCategories;
        uint32_t secondWord;
    };
    // The position in this table is the class index passed to getClassInfo2, so the order is part
    // of what is checked.
    const Expected classes[] = {
        { "Audio Module Class", "Fx", 0x9182faeb },
        { "Component Controller Class", "Fx", 0x1234abcd },
        { "Plugin Compatibility Class", "", 0xc0def00d },
    };

    // The version and subcategories come through this extended interface. The query adds a
    // reference of its own, released at the end, apart from the one the fixture holds.
    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)), kResultOk);
    ASSERT_EQ (factory->countClasses(), 3);

    for (int32 i = 0; i < 3; ++i)
    {
        // Adds the class index to failure messages inside the loop, which would otherwise look
        // alike for the three classes.
        SCOPED_TRACE (i);
        PClassInfo2 info {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info), kResultOk);
        EXPECT_STREQ (info.category, classes[i].category);
        EXPECT_STREQ (info.subCategories, classes[i].subCategories);
        EXPECT_STREQ (info.name, "Zarva Redo");
        EXPECT_STREQ (info.vendor, "Quintor Lab");
        EXPECT_STREQ (info.version, ZARVA_VERSION);
        EXPECT_STREQ (info.sdkVersion, "VST 3.7.12");
        EXPECT_EQ (info.cardinality, 0x7fffffff);
        EXPECT_EQ (info.classFlags, 0u);

        const auto expectedId = classId (0xabcdef01, classes[i].secondWord);
        EXPECT_EQ (std::vector<uint8_t> (info.cid, info.cid + 16), expectedId);
    }
    factory2->release();
}

TEST_F (ModuleTest, CompatibilityDescriptionIsAnEmptyJsonArray)
{
    const auto id = classId (0xabcdef01, 0xc0def00d);
    IPluginCompatibility* compatibility = nullptr;
    ASSERT_EQ (factory->createInstance (reinterpret_cast<FIDString> (id.data()), IPluginCompatibility::iid,
                                        reinterpret_cast<void**> (&compatibility)),
               kResultOk);
    ASSERT_NE (compatibility, nullptr);

    MemoryStream stream;
    EXPECT_EQ (compatibility->getCompatibilityJSON (&stream), kResultOk);
    // Whitespace is removed first because JSON permits it between the brackets: "[\n]" passes just
    // as "[]" does.
    EXPECT_EQ (withoutSpace (stream.data), "[]");
    compatibility->release();
}

TEST_F (ModuleTest, UnknownClassIdYieldsNoObject)
{
    const auto id = classId (0xabcdef01, 0x01020304);
    // Starts as a non-null marker that is not dereferenced, so the last check proves that the
    // factory itself wrote null on failure.
    void* object = reinterpret_cast<void*> (0x1);
    EXPECT_NE (factory->createInstance (reinterpret_cast<FIDString> (id.data()), FUnknown::iid, &object), kResultOk);
    EXPECT_EQ (object, nullptr);
}

namespace
{
// Creates a class of the factory as the interface asked for; released by the caller.
template <typename Interface>
Interface* createObject (IPluginFactory& factory, uint32_t secondWord)
{
    // The interface's own iid is requested, so the pointer written back has the type that the cast
    // below assumes. A refused class or interface gives null, which the tests assert against.
    const auto id = classId (0xabcdef01, secondWord);
    Interface* object = nullptr;
    if (factory.createInstance (reinterpret_cast<FIDString> (id.data()), Interface::iid,
                                reinterpret_cast<void**> (&object)) != kResultOk)
        return nullptr;
    return object;
}
} // namespace

TEST_F (ModuleTest, ComponentAnswersTheHostContract)
{
    auto* component = createObject<Vst::IComponent> (*factory, 0x9182faeb);
    ASSERT_NE (component, nullptr);
    // Initialised without a host context, which the component has to accept. From here on
    // terminate must come before the final release.
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    // The processor is another interface of the same component and holds its own reference, so it
    // is released separately.
    Vst::IAudioProcessor* processor = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)), kResultOk);

    // Tail before any processing setup, at the framework's assumed 44100 Hz.
    EXPECT_EQ (processor->getTailSamples(), 8u * 44100u);
    // Eight seconds of tail must follow the rate set last: 352800 samples at 44100 Hz, then 384000
    // at 48000 Hz.
    for (double rate : { 44100.0, 48000.0 })
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, rate };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        EXPECT_EQ (processor->getTailSamples(), static_cast<uint32> (8.0 * rate)) << rate;
    }

    EXPECT_EQ (processor->canProcessSampleSize (Vst::kSample32), kResultTrue);
    // Refusal is checked as "not true" because a plug-in may say no with more than one result
    // code.
    EXPECT_NE (processor->canProcessSampleSize (Vst::kSample64), kResultTrue);
    EXPECT_EQ (processor->getLatencySamples(), 0u);

    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);

    processor->release();
    EXPECT_EQ (component->terminate(), kResultOk);
    component->release();
}

TEST_F (ModuleTest, EditorViewIsAFixedSizeThatLeavesKeysToTheHost)
{
    // A host creates both halves and connects them before it asks for a view.
    auto* component = createObject<Vst::IComponent> (*factory, 0x9182faeb);
    auto* controller = createObject<Vst::IEditController> (*factory, 0x1234abcd);
    ASSERT_NE (component, nullptr);
    ASSERT_NE (controller, nullptr);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);

    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint)),
               kResultOk);
    ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint)),
               kResultOk);
    // Connecting informs just the side it is called on, so it is done in both directions, and
    // undone in both below.
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    IPlugView* view = controller->createView (Vst::ViewType::kEditor);
    ASSERT_NE (view, nullptr);

    ViewRect size {};
    ASSERT_EQ (view->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth(), 900);
    EXPECT_EQ (size.getHeight(), 560);
    // An answer other than kResultTrue means that the view did not take the key, which leaves it
    // to the host.
    EXPECT_NE (view->canResize(), kResultTrue);
    EXPECT_NE (view->onKeyDown ('a', 0, 0), kResultTrue);
    EXPECT_NE (view->onKeyUp ('a', 0, 0), kResultTrue);

    // The view goes first, while the controller that made it is still initialised. Then the halves
    // are disconnected and their connection references dropped, before terminate and the last
    // release of both.
    view->release();
    componentPoint->disconnect (controllerPoint);
    controllerPoint->disconnect (componentPoint);
    componentPoint->release();
    controllerPoint->release();
    EXPECT_EQ (controller->terminate(), kResultOk);
    EXPECT_EQ (component->terminate(), kResultOk);
    controller->release();
    component->release();
}

// Uses Module directly, since the ModuleTest fixture enters the module once by itself and would
// shift the count. Two entries and one exit leave it entered once; the second exit brings it to
// zero.
TEST (Module, EntriesAndExitsBalance)
{
    Module module;
    ASSERT_NE (module.handle, nullptr) << dlerror();

    ASSERT_TRUE (module.entry (module.handle));
    ASSERT_TRUE (module.entry (module.handle));
    EXPECT_TRUE (module.exit());

    // Still entered once: the factory works.
    auto* factory = module.getFactory();
    ASSERT_NE (factory, nullptr);
    EXPECT_EQ (factory->countClasses(), 3);
    // Released before the last exit, while the module is still entered.
    factory->release();

    EXPECT_TRUE (module.exit());
}
