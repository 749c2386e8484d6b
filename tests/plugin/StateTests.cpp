/*
 * Checks how the processor saves its parameters and restores them from blocks that are valid,
 * partial, damaged or carry foreign content. Helpers build a block from XML text, or from raw
 * bytes where the text need not parse, and the tests push it through setStateInformation and read
 * back the plain values. Most tests first move the target's parameters off their defaults, so that
 * a reset can be told from a value left alone. Values are compared by index, which relies on
 * plainValues, the id list and the parameter table sharing one order. Two tests also read files
 * from the source tree, and one of those runs a Python script.
 */
#include "ProcessorFixture.h"

#include <cstring>
#include <map>
#include <set>

using zarva::test::plainValues;
using zarva::test::setPlain;

namespace
{
juce::MemoryBlock saveState (KelvoVaporaReverbAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (KelvoVaporaReverbAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// A state block around any XML text, built the way the framework writes it.
juce::MemoryBlock blockFromXml (const juce::String& xmlText)
{
    // Text that does not parse gives an empty block here, not an error, so a typing mistake in a
    // test's XML would look like a block with nothing in it. Deliberately malformed text goes
    // through blockFromBytes instead.
    auto xml = juce::parseXML (xmlText);
    juce::MemoryBlock block;
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Wraps the given children in a root element. The root can be replaced to test other spellings or
// a foreign name.
juce::MemoryBlock blockWithParams (const juce::String& params, const juce::String& root = "PARAMETERS")
{
    return blockFromXml ("<" + root + ">" + params + "</" + root + ">");
}

// Moves every parameter off its default so a restore that resets anything shows.
void setNonDefaults (KelvoVaporaReverbAudioProcessor& p)
{
    setPlain (p, "dry", 0.8f);
    setPlain (p, "wet", 1.2f);
    setPlain (p, "size", 0.3f);
    setPlain (p, "time", 0.5f);
    setPlain (p, "predelay", 123.4f);
    setPlain (p, "tone", 0.9f);
    setPlain (p, "diffusion", 0.1f);
    setPlain (p, "lowcut", 400.0f);
    setPlain (p, "pregain", 2.5f);
    setPlain (p, "freeze", 1.0f);
    setPlain (p, "mod", 0.6f);
    // A fresh processor has quality 1 and freeze 0, as the round-trip test below pins, so 3 and 1
    // are both real changes.
    setPlain (p, "quality", 3.0f);
}

// Restored values pass through the parameter's snapping, so compare at float precision.
void expectSameValues (const std::array<float, 12>& actual, const std::array<float, 12>& expected,
                       const std::string& context)
{
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_FLOAT_EQ (actual[i], expected[i]) << context << ": " << kelvo::ids::all[i];
}

// A block around raw text bytes, which need not be valid UTF-8.
juce::MemoryBlock blockFromBytes (const std::string& text)
{
    juce::MemoryOutputStream out;
    // The frame is the magic number, the length, the text and a zero byte. The stream writes both
    // integers lowest byte first, and the length leaves out the closing zero: a text of 20 bytes
    // makes a block of 8 + 20 + 1 = 29.
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Puts the integer together lowest byte first, whatever the machine's own order: the bytes 56 43
// 32 21 (hex) give 0x21324356. The inner cast to uint8_t matters because the block holds plain
// chars, and a byte such as 0x80 could otherwise be sign-extended and set all the higher bits.
uint32_t readLE32 (const juce::MemoryBlock& b, size_t offset)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t> (static_cast<uint8_t> (b[offset + i])) << (8 * i);
    return v;
}
} // namespace

TEST (State, RoundTripsAllTwelveValuesBetweenInstances)
{
    for (bool changed : { false, true })
    {
        KelvoVaporaReverbAudioProcessor source, target;
        if (changed)
            setNonDefaults (source);
        else
            setNonDefaults (target); // a fresh block must bring the defaults back

        // In the first round the source is fresh and the target is moved, in the second the other
        // way round. A restore that did nothing would fail in both.
        restore (target, saveState (source));
        expectSameValues (plainValues (target), plainValues (source), changed ? "changed" : "fresh");
    }

    // The rounds above only compare two processors with each other, so they would also pass if
    // both had wrong defaults. These two are therefore pinned as numbers.
    KelvoVaporaReverbAudioProcessor fresh, copy;
    restore (copy, saveState (fresh));
    EXPECT_EQ (copy.parameters.getRawParameterValue ("quality")->load(), 1.0f);
    EXPECT_EQ (copy.parameters.getRawParameterValue ("freeze")->load(), 0.0f);
}

TEST (State, BlockIsTheBinaryWrappedOneLineXmlOfTheTree)
{
    KelvoVaporaReverbAudioProcessor processor;
    const auto block = saveState (processor);

    // Nine bytes are the frame alone: eight of header and the closing zero. A block must be longer
    // than that to hold any text.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (readLE32 (block, 0), 0x21324356u);
    // The length field covers the text only, so it is the block size less the same nine bytes.
    EXPECT_EQ (readLE32 (block, 4), block.getSize() - 9);
    EXPECT_EQ (static_cast<char> (block[block.getSize() - 1]), '\0');

    const juce::String text =
        juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, static_cast<int> (block.getSize() - 9));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsChar ('\n'));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");

    juce::StringArray ids;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_TRUE (child->hasAttribute ("value"));
        ids.add (child->getStringAttribute ("id"));
    }
    // StringArray compares in order, so this pins the saved children as sorted by id. That is not
    // the registration order, in which "dry" comes first.
    EXPECT_EQ (ids, juce::StringArray ({ "diffusion", "dry", "freeze", "lowcut", "mod", "predelay", "pregain",
                                         "quality", "size", "time", "tone", "wet" }));
}

TEST (State, RestoreRulesPerParameter)
{
    // The root comes last and has a default, so a case names it only when the root is what it
    // tests.
    struct Case
    {
        const char* rule;
        juce::String params;
        const char* id;
        float expected;
        juce::String root = "PARAMETERS";
    };
    // Each expected value differs from what setNonDefaults leaves behind. For the missing value,
    // wet stands at 1.2 before the restore and must end at 0.35, so neither ignoring the child nor
    // reading it as 0 would pass.
    const Case cases[] = {
        { "lower-case root is accepted", R"(<PARAM id="size" value="0.25"/>)", "size", 0.25f, "parameters" },
        { "below range is limited", R"(<PARAM id="lowcut" value="5"/>)", "lowcut", 20.0f },
        { "above range is limited", R"(<PARAM id="quality" value="7"/>)", "quality", 3.0f },
        { "off-interval value is snapped", R"(<PARAM id="predelay" value="12.34"/>)", "predelay", 12.3f },
        { "missing value gives the default", R"(<PARAM id="wet"/>)", "wet", 0.35f },
        { "NaN value gives the default", R"(<PARAM id="tone" value="nan"/>)", "tone", 0.45f },
        { "a value given twice: the first counts", R"(<PARAM id="tone" value="0.1" value="0.9"/>)", "tone", 0.1f },
        { "a NaN value repeated in one element gives the default", R"(<PARAM id="tone" value="nan" value="nan"/>)",
          "tone", 0.45f },
        { "infinite value gives the default", R"(<PARAM id="pregain" value="inf"/>)", "pregain", 0.2f },
        { "huge value is limited", R"(<PARAM id="mod" value="1e30"/>)", "mod", 1.0f },
        // The framework's reader would overflow an int on these exponents.
        { "an exponent too long to read is infinite, so the default",
          R"(<PARAM id="pregain" value="1e3022222222222"/>)", "pregain", 0.2f },
        { "a negative exponent too long to read gives 0", R"(<PARAM id="wet" value=" -2.5E-000302222222222x"/>)", "wet",
          0.0f },
        { "well-formed UTF-8 elsewhere is fine", R"(<NOTE text="réverb ✓ 𝄞"/><PARAM id="dry" value="0.5"/>)", "dry",
          0.5f },
        { "unknown children are ignored",
          R"(<PARAM id="nonsense" value="3"/><OTHER x="1"/><PARAM id="dry" value="0.5"/>)", "dry", 0.5f },
    };

    for (const auto& c : cases)
    {
        KelvoVaporaReverbAudioProcessor processor;
        setNonDefaults (processor);
        restore (processor, blockWithParams (c.params, c.root));
        // The tolerance covers float rounding and the parameter's mapping, yet is far finer than
        // the snapping under test: 12.34 left unsnapped would miss 12.3 by 0.04.
        EXPECT_NEAR (processor.parameters.getRawParameterValue (c.id)->load(), c.expected, 1.0e-4) << c.rule;
    }
}

TEST (State, APartialBlockRestoresWhatItHasAndKeepsTheRest)
{
    KelvoVaporaReverbAudioProcessor processor;
    setNonDefaults (processor);
    auto expected = plainValues (processor);
    expected[0] = 0.25f; // "dry"

    restore (processor, blockWithParams (R"(<PARAM id="dry" value="0.25"/>)"));
    expectSameValues (plainValues (processor), expected, "partial");

    // A later save carries every parameter again.
    KelvoVaporaReverbAudioProcessor copy;
    // The copy starts from its defaults, so it can match only if the save holds the eleven
    // untouched values as well as the restored one.
    restore (copy, saveState (processor));
    expectSameValues (plainValues (copy), expected, "saved again");
}

TEST (State, RejectedBlocksLeaveEveryValueUntouched)
{
    KelvoVaporaReverbAudioProcessor reference;
    const auto valid = saveState (reference);

    // Copies the valid block and changes one byte, so each damaged case differs from a good block
    // in that place only.
    auto withByte = [&] (size_t offset, uint8_t byte)
    {
        auto b = valid;
        b[offset] = static_cast<char> (byte);
        return b;
    };
    auto truncated = [&] (size_t size) { return juce::MemoryBlock (valid.getData(), size); };
    // Finds the '=' of the first id attribute as an offset into the block: the index of "id=" in
    // the text, plus 8 for the header, plus 2 for the letters. Found at 60, it gives byte 70. The
    // index counts characters, so it matches bytes only while the text before it is ASCII.
    const auto firstEquals = static_cast<size_t> (
        juce::String::fromUTF8 (static_cast<const char*> (valid.getData()) + 8, static_cast<int> (valid.getSize()) - 9)
            .indexOf ("id=") +
        8 + 2);

    struct Case
    {
        const char* rule;
        juce::MemoryBlock block;
    };
    // Byte 0 is the lowest byte of the magic number, and byte 7 the highest of the length, so 0x80
    // there sets its sign bit. In the last case 0xC0 0xBC decodes to 0x3C, a '<' spelt in two
    // bytes, which UTF-8 forbids.
    const Case cases[] = {
        { "empty block", juce::MemoryBlock() },
        { "eight bytes", truncated (8) },
        { "wrong magic number", withByte (0, 0x57) },
        { "zero length field",
          [&]
          {
              // The magic number and the text stay intact, so only the zero in bytes 4 to 7 can be
              // the reason for refusing the block.
              auto b = valid;
              std::memset (static_cast<char*> (b.getData()) + 4, 0, 4);
              return b;
          }() },
        { "negative length field", withByte (7, 0x80) },
        { "damaged XML (attribute without '=')", withByte (firstEquals, ' ') },
        { "cut in the middle of the XML", truncated (valid.getSize() / 2) },
        { "another effect's root", blockWithParams (R"(<PARAM id="dry" value="0.1"/>)", "OTHERPLUGIN") },
        { "plain text instead of a block", juce::MemoryBlock ("hello, world", 12) },
        { "a lead byte without its continuation",
          blockFromBytes ("<PARAMETERS><PARAM id=\"dry\" value=\"0.1\"/>\xd9</PARAMETERS>") },
        { "text ending inside a two-byte character",
          blockFromBytes ("<PARAMETERS><PARAM id=\"dry\" value=\"0.1\"/></PARAMETERS>\xc3") },
        { "a hexadecimal character reference cut off by the end (the XML reader would read past it)",
          blockFromBytes ("<PARAMETERS><PARAM id=\"dry\" value=\"0.1\"/>&#x") },
        { "an overlong encoding",
          blockFromBytes ("<PARAMETERS><PARAM id=\"dry\" value=\"0.1\"/>\xc0\xbc</PARAMETERS>") },
    };

    for (const auto& c : cases)
    {
        KelvoVaporaReverbAudioProcessor processor;
        // The valid block holds the defaults and the hand-made ones set dry to 0.1, while dry
        // stands at 0.8 here. Even a partly applied block would therefore show.
        setNonDefaults (processor);
        const auto before = plainValues (processor);
        processor.setStateInformation (c.block.getData(), static_cast<int> (c.block.getSize()));
        // Compared exactly, without a float tolerance, since a refused block must not write any
        // value, not even a rounded one.
        EXPECT_EQ (plainValues (processor), before) << c.rule;
    }
}

// The framework's own XML reader never returned on a processing instruction followed by
// text, so such a block used to be refused; our parser reads it, and it restores.
TEST (State, ABlockTheFrameworksReaderHungOnRestores)
{
    KelvoVaporaReverbAudioProcessor processor;
    setNonDefaults (processor);
    restore (processor, blockFromBytes ("<?xml version=\"1.0\"?><PARAMETERS><PARAM id=\"dry\" value=\"0.1\"/><?x?>t"
                                        "</PARAMETERS>"));
    // Index 0 is "dry", which setNonDefaults had put at 0.8.
    EXPECT_FLOAT_EQ (plainValues (processor)[0], 0.1f);
}

namespace
{
// The indices of the parameters whose change the host is told about.
struct ChangeCounter final : juce::AudioProcessorListener
{
    // A set, so several notifications for one parameter count once. The index is the parameter's
    // place in the processor, which the test below also uses to look up its id and value.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.insert (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    std::set<int> changed;
};

// Gives the place of an id in the shared parameter order, or -1 for an unknown one. The match is
// exact, case included. Callers that use the result as an array index must pass a known id, since
// -1 cast to size_t lies far outside the array.
int parameterIndex (const juce::String& id)
{
    for (int i = 0; i < 12; ++i)
        if (id == kelvo::ids::all[i])
            return i;
    return -1;
}
} // namespace

// Restore A, then B, then save: the saved document holds B's content that is not a
// parameter (exactly as B had it) and one "PARAM" child per parameter; only B's
// "PARAM" children move parameters, and the host hears of no other parameter.
TEST (State, ARestoreKeepsOnlyItsOwnForeignContentAndOnlyParamChildrenSetParameters)
{
    // The blocks are put together as raw bytes and not through blockFromXml, which would parse and
    // rewrite the text, so comments, CDATA and instructions reach the processor just as they are
    // spelt.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS>", tail = "</PARAMETERS>";
    struct Case
    {
        const char* rule;
        std::string first, second;
        const char* foreignSaved;             // the saved children that are not parameters, as text
        std::map<std::string, float> changed; // by either block
    };
    // A "PARAM" child with an unknown id such as "bogus" counts as foreign and is kept, as is a
    // lower-case "param". In the last case nothing foreign is expected back: the comment, the
    // CDATA text and the instruction are read past but not saved.
    const Case cases[] = {
        { "an earlier block's foreign content is gone after a later clean block",
          R"(<NOTE/><PARAM id="bogus" value="1"/><PARAM id="dry" value="0.5"/>)",
          R"(<PARAM id="wet" value="0.7"/>)",
          "",
          { { "dry", 0.5f }, { "wet", 0.7f } } },
        { "the last block's foreign content is saved again",
          R"(<PARAM id="dry" value="0.5"/>)",
          R"(<NOTE text="kept"><INNER/></NOTE><PARAM id="bogus" value="1"/><PARAM id="wet" value="0.7"/>)",
          R"(<NOTE text="kept"><INNER/></NOTE><PARAM id="bogus" value="1"/>)",
          { { "dry", 0.5f }, { "wet", 0.7f } } },
        { "a child of another tag never sets the parameter its id names",
          R"(<PARAM id="size" value="0.25"/>)",
          R"(<OTHER id="dry" value="0.5"/><param id="tone" value="0.1"/><PARAM id="wet" value="0.7"/>)",
          R"(<OTHER id="dry" value="0.5"/><param id="tone" value="0.1"/>)",
          { { "size", 0.25f }, { "wet", 0.7f } } },
        { "'<?' in a comment or CDATA, or an instruction before an element, is restored",
          "",
          R"(<!-- <? --><![CDATA[ <? ]]><?note x?><PARAM id="wet" value="0.7"/>)",
          "",
          { { "wet", 0.7f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        KelvoVaporaReverbAudioProcessor processor;
        setNonDefaults (processor);
        // Starts from the moved values and applies the changes of both blocks. In the first case
        // dry comes from the first block, wet from the second, and the other ten stay where
        // setNonDefaults put them.
        auto expected = plainValues (processor);
        for (const auto& [id, value] : c.changed)
            expected[static_cast<size_t> (parameterIndex (id))] = value;

        restore (processor, blockFromBytes (head + c.first + tail));
        // Taken after the first restore, and the listener is added only now, so the check below
        // judges the second restore alone.
        const auto beforeSecond = plainValues (processor);
        ChangeCounter counter;
        processor.addListener (&counter);
        restore (processor, blockFromBytes (head + c.second + tail));
        // The counter is destroyed before the processor, so it has to be unregistered or the
        // processor would keep a dangling pointer. It also keeps the later steps out of the count.
        processor.removeListener (&counter);

        expectSameValues (plainValues (processor), expected, c.rule);
        // This works in one direction only: an announced parameter must have changed, but a change
        // that was not announced does not fail here.
        for (const int index : counter.changed)
            EXPECT_NE (beforeSecond[static_cast<size_t> (index)], plainValues (processor)[static_cast<size_t> (index)])
                << kelvo::ids::all[index] << " was announced to the host without changing";

        const auto saved = saveState (processor);
        // Reads the save with the framework's own reader, so the check does not depend on the
        // parser that did the restoring.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
        ASSERT_NE (xml, nullptr);
        juce::String foreign;
        std::map<juce::String, int> parameterChildren;
        for (auto* child : xml->getChildIterator())
        {
            const auto id = child->getStringAttribute ("id");
            // Tag and id must both match for a child to count as a parameter. The rest is joined
            // in document order, so the comparison below also checks the order of the foreign
            // children.
            if (child->getTagName() == "PARAM" && parameterIndex (id) >= 0)
            {
                ++parameterChildren[id];
                EXPECT_FLOAT_EQ (static_cast<float> (child->getDoubleAttribute ("value")),
                                 expected[static_cast<size_t> (parameterIndex (id))])
                    << id;
            }
            else
                foreign += child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        }
        EXPECT_EQ (foreign, c.foreignSaved);
        // Twelve different ids, each seen once, rule out both a missing parameter and a second
        // child for one that the restored block already held.
        EXPECT_EQ (parameterChildren.size(), 12u);
        for (const auto& [id, count] : parameterChildren)
            EXPECT_EQ (count, 1) << id;
    }
}

// The fuzzer's seed script spells the defaults out again (it has no access to the
// table): its "defaults" seed must restore every parameter to the table's default.
TEST (State, TheSeedScriptsDefaultsAreTheParameterTables)
{
    // Only a unique path is made here; the script is given it as the place to write its seeds.
    const auto seeds = juce::File::createTempFile ("state-seeds");
    const juce::String script = juce::String (ZARVA_SOURCE_DIR) + "/scripts/make-state-corpus.py";
    juce::ChildProcess python;
    ASSERT_TRUE (python.start (juce::StringArray { "python3", script, seeds.getFullPathName() }));
    // Waits at most 30 seconds. The exit code is checked next, so a script that fails shows its
    // own output instead of a puzzling missing file.
    python.waitForProcessToFinish (30000);
    ASSERT_EQ (python.getExitCode(), 0u) << python.readAllProcessOutput();

    juce::MemoryBlock block;
    ASSERT_TRUE (seeds.getChildFile ("defaults").loadFileAsData (block));
    // The seed is already in memory, so the folder can go before the checks that might fail.
    seeds.deleteRecursively();

    KelvoVaporaReverbAudioProcessor processor;
    // With every value moved first, a parameter that the seed leaves out keeps its moved value and
    // fails the comparison with the table.
    setNonDefaults (processor);
    restore (processor, block);
    const auto values = plainValues (processor);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_FLOAT_EQ (values[i], kelvo::dsp::parameterTable[i].defaultValue) << kelvo::dsp::parameterTable[i].id;
}

// Blocks the VST3 saved before the state text had its own parser (through the render
// tool: defaults, every value moved, a factory preset, and foreign content kept from
// a restore): each restores and is saved again byte for byte.
TEST (State, BlocksSavedByEarlierReleasesRestoreAndSaveAgainUnchanged)
{
    const auto folder = juce::File (ZARVA_SOURCE_DIR).getChildFile ("tests/plugin/golden-states");
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.state");
    // Pins the number of files, so a missing folder or a pattern that matches nothing fails here
    // and does not pass with an empty loop.
    ASSERT_EQ (files.size(), 4);

    for (const auto& file : files)
    {
        juce::MemoryBlock component;
        ASSERT_TRUE (file.loadFileAsData (component));
        // The processor's part, without the wrapper's trailer: the header, then the text
        // (as long as the header says) and its zero.
        const auto processorPart = juce::MemoryBlock (component.getData(), 8 + readLE32 (component, 4) + 1);

        KelvoVaporaReverbAudioProcessor processor;
        // Starting from moved values means the saved bytes can match only if the restore really
        // set each parameter.
        setNonDefaults (processor);
        restore (processor, processorPart);
        // Comparing bytes is stricter than comparing values: it also holds the spelling of the
        // numbers, the order of the children, the foreign content and the header to what the file
        // has.
        EXPECT_EQ (saveState (processor), processorPart) << file.getFileName();
    }
}
