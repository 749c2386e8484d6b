// The state text's parser: what it reads and what it refuses, and that what the
// framework's own writer writes reads back as the framework's reader read it.

#include "plugin/StateRestore.h"
#include "plugin/StateText.h"
#include "plugin/Vst3PresetFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace
{
std::string blockOf (const std::string& text)
{
    std::string block (8, '\0');
    const std::uint32_t magic = 0x21324356, length = static_cast<std::uint32_t> (text.size() + 1);
    std::memcpy (&block[0], &magic, 4);
    std::memcpy (&block[4], &length, 4);
    return block + text + std::string (1, '\0');
}

// The root element's name, or "refused".
std::string verdictOn (const std::string& text)
{
    const auto block = blockOf (text);
    const auto document = kelvo::state::parseStateBlock (block.data(), block.size());
    return document != nullptr ? document->document_element().name() : "refused";
}

std::string nested (int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    text += "t";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text;
}

std::unique_ptr<juce::XmlElement> readBack (const juce::MemoryBlock& block)
{
    return kelvo::state::readStateXml (block.getData(), static_cast<int> (block.getSize()));
}
} // namespace

TEST (StateText, ReadsOrRefusesEachText)
{
    struct Case
    {
        const char* rule;
        std::string text;
        const char* verdict;
    };
    const Case cases[] = {
        // Texts on which the framework's reader never returned (it stepped back in front
        // of an instruction followed by text, again and again): now read.
        { "an instruction followed by text", "<A><B/><?x?>t</A>", "A" },
        { "whitespace and a comment between instruction and text", "<A> <?x?> <!-- c --> t</A>", "A" },
        { "text, then an instruction, then text", "<A>t<?x?>u</A>", "A" },
        { "an instruction followed by an entity reference", "<A><?x?>&amp;</A>", "A" },
        { "deep inside nested elements", "<A><B><C><?x?>t</C></B></A>", "A" },
        { "inside a bare ampersand", "<A>&<B><?x?>t</B>;</A>", "A" },
        // Texts the framework's reader returned on; kept as they were.
        { "an instruction followed by an element", "<A><?x?><B/></A>", "A" },
        { "an instruction followed by the end tag", "<A><?x?></A>", "A" },
        { "'<?' inside a comment", "<A><!-- <? -->t</A>", "A" },
        { "'<?' inside CDATA", "<A><![CDATA[<?]]>t</A>", "A" },
        { "'<?' inside an attribute value", "<A b=\"<?\">t</A>", "A" },
        { "an instruction after the outer element", "<A>t</A><?x?>t", "A" },
        { "an instruction after the declaration", "<?xml version=\"1.0\"?><?x?><A>t</A>", "A" },
        { "a bare ampersand without an instruction", "<A>&<B>t</B>;</A>", "A" },
        { "a byte order mark", "\xef\xbb\xbf<A/>", "A" },
        { "text after the outer element", "<A/>junk", "A" },
        { "a second outer element: the first is the document", "<A/><B/>", "A" },
        { "a reference without its ';' stays text", "<A>&#65</A>", "A" },
        { "the last code point", "<A>&#x10FFFF;</A>", "A" },
        { "256 levels of elements", nested (256), "a" },
        // Refused: not XML.
        { "an instruction between attributes", "<A <?x?> b=\"1\"><B/></A>", "refused" },
        { "an unterminated instruction", "<A><?x t</A>", "refused" },
        { "an element never closed", "<A>&#x41;", "refused" },
        { "a reference cut off by the end (the framework's reader read past the text)", "<A>&#x", "refused" },
        { "a reference cut off inside its digits", "<A>ab&#x4", "refused" },
        { "mismatched tags", "<A></B>", "refused" },
        { "no element", "  ", "refused" },
        { "a stray UTF-8 lead byte", "<A>\xd9</A>", "refused" },
        // Refused: the parser would cut the text at NUL or write bytes that are not UTF-8.
        { "a reference to NUL", "<A>&#0;</A>", "refused" },
        { "a reference to NUL in an attribute", "<A b=\"&#x0000;\"/>", "refused" },
        { "a reference to a surrogate", "<A>&#xD800;</A>", "refused" },
        { "a decimal reference to a surrogate", "<A>&#57343;</A>", "refused" },
        { "a reference past U+10FFFF", "<A>&#x110000;</A>", "refused" },
        { "a reference too long for any code point", "<A>&#99999999999999999;</A>", "refused" },
        // Refused: our writer never writes a document type, and its entities are not expanded.
        { "a document type", "<!DOCTYPE A><A/>", "refused" },
        { "a document type with an entity", "<!DOCTYPE A [<!ENTITY v \"0.5\">]><A b=\"&v;\"/>", "refused" },
        // Refused: turning it into the framework's tree would recurse too deep.
        { "257 levels of elements", nested (257), "refused" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (verdictOn (c.text), c.verdict) << c.rule;
}

TEST (StateText, RefusesBrokenFrames)
{
    const auto good = blockOf ("<A/>");
    EXPECT_NE (kelvo::state::parseStateBlock (good.data(), good.size()), nullptr);

    auto badMagic = good;
    badMagic[0] = 0;
    auto zeroLength = good;
    std::memset (&zeroLength[4], 0, 4);
    auto negativeLength = good;
    negativeLength[7] = '\x80';
    for (const auto& [rule, block] :
         { std::pair { "bad magic number", badMagic }, std::pair { "zero length", zeroLength },
           std::pair { "negative length", negativeLength }, std::pair { "header only", good.substr (0, 8) } })
        EXPECT_EQ (kelvo::state::parseStateBlock (block.data(), block.size()), nullptr) << rule;
    EXPECT_EQ (kelvo::state::parseStateBlock (nullptr, 100), nullptr);

    // The text ends at the length, the block's end or the first zero, whichever comes first.
    auto cut = good;
    cut[4] = 3; // "<A/" only
    EXPECT_EQ (kelvo::state::parseStateBlock (cut.data(), cut.size()), nullptr);
    const auto withTrailer = blockOf (std::string ("<A/>\0<garbage", 13));
    EXPECT_NE (kelvo::state::parseStateBlock (withTrailer.data(), withTrailer.size()), nullptr);
}

// The one rule that a block holds the plug-in's settings, shared by the processor and
// the render tool's check.
TEST (StateText, KnowsThePluginsRootInAnyCaseOfItsLetters)
{
    struct Case
    {
        const char* rule;
        std::string root;
        bool ours;
    };
    const Case cases[] = {
        { "as the plug-in writes it", "PARAMETERS", true },
        { "lower case", "parameters", true },
        { "mixed case", "PaRaMeTeRs", true },
        { "one letter short", "PARAMETER", false },
        { "one letter more", "PARAMETERSX", false },
        { "another plug-in's", "Other", false },
        { "with a namespace prefix", "x:PARAMETERS", false },
        { "a long s, which a UTF-8 locale folds to S", "PARAMETER\xc5\xbf", false },
    };
    for (const auto& c : cases)
    {
        const auto block = blockOf ("<" + c.root + "/>");
        const auto document = kelvo::state::parseStateBlock (block.data(), block.size());
        ASSERT_NE (document, nullptr) << c.rule;
        EXPECT_EQ (kelvo::state::hasPluginRoot (*document), c.ours) << c.rule;
    }
}

// Attribute text comes back exactly as written: references decoded, and newlines,
// carriage returns and tabs neither normalised nor turned into spaces.
TEST (StateText, KeepsAttributeTextAsWritten)
{
    const auto text = std::string ("<A b=\"l1\nl2\r\nl3\tx &#10;&#13;&#9;&amp;&lt;&#1;\"/>");
    const auto block = blockOf (text);
    const auto xml = kelvo::state::readStateXml (block.data(), static_cast<int> (block.size()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("b"), juce::String::fromUTF8 ("l1\nl2\r\nl3\tx \n\r\t&<\x01"));
}

// Random trees written by the framework's own writer, with parameter values of every
// kind and foreign children whose attributes hold every character the writer escapes,
// read back equal.
TEST (StateText, ReadsWhatTheFrameworksWriterWrites)
{
    std::mt19937 random (20261217);
    const auto pick = [&random] (int count) { return static_cast<int> (random() % static_cast<unsigned> (count)); };

    juce::String awkward;
    for (juce::juce_wchar c = 1; c < 128; ++c)
        awkward += juce::String::charToString (c);
    awkward += juce::String::fromUTF8 ("é✓𝄞\xc2\xa0");

    const auto value = [&]() -> juce::var
    {
        switch (pick (6))
        {
        case 0: return std::uniform_real_distribution<double> (-1e6, 1e6) (random);
        case 1: return static_cast<double> (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
        case 2: return pick (1000) - 500;
        case 3: return juce::String ("1e") + juce::String (pick (600) - 300);
        case 4: return juce::String (pick (2) == 0 ? "nan" : "-inf");
        default: return awkward.substring (pick (awkward.length()), awkward.length());
        }
    };
    const auto foreign = [&] (auto& self, int depth) -> juce::XmlElement*
    {
        auto* element = new juce::XmlElement ("NOTE" + juce::String (pick (3)));
        for (int i = pick (4); i > 0; --i)
            element->setAttribute ("a" + juce::String (i), awkward.substring (pick (awkward.length())));
        for (int i = depth < 3 ? pick (3) : 0; i > 0; --i)
            element->addChildElement (self (self, depth + 1));
        return element;
    };

    for (int round = 0; round < 200; ++round)
    {
        juce::XmlElement tree ("PARAMETERS");
        for (int i = pick (16); i > 0; --i)
        {
            if (pick (3) == 0)
            {
                tree.addChildElement (foreign (foreign, 1));
                continue;
            }
            auto* param = tree.createNewChildElement ("PARAM");
            param->setAttribute ("id", "p" + juce::String (pick (12)));
            param->setAttribute ("value", value().toString());
        }

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (tree, block);
        const auto back = readBack (block);
        ASSERT_NE (back, nullptr) << tree.toString();
        ASSERT_TRUE (back->isEquivalentTo (&tree, false)) << tree.toString();
    }
}

// The factory presets, as the VST3 saved them.
TEST (StateText, ReadsTheFactoryPresetsAsTheFrameworkDid)
{
    const juce::File folder (ZARVA_VST3_PRESETS_DIR);
    if (juce::String (ZARVA_VST3_PRESETS_DIR).isEmpty())
        GTEST_SKIP() << "this build makes no presets";
    const auto presets = kelvo::presets::readPresetFolder (folder);
    ASSERT_GE (presets.size(), 8);
    for (const auto& preset : presets)
    {
        const auto& state = preset.componentState;
        const auto frameworkRead =
            juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
        const auto ours = readBack (state);
        ASSERT_NE (frameworkRead, nullptr) << preset.name;
        ASSERT_NE (ours, nullptr) << preset.name;
        EXPECT_TRUE (ours->isEquivalentTo (frameworkRead.get(), false)) << preset.name;
    }
}

// The state fuzzer's seeds, valid and near-valid blocks: each reads back as the
// framework's reader read it, into the tree a restore builds, or is refused where
// the frame checks refused it before.
TEST (StateText, ReadsTheFuzzerSeedsAsTheFrameworkDid)
{
    const auto folder = juce::File::createTempFile ("seeds");
    const auto script = juce::File (ZARVA_SOURCE_DIR).getChildFile ("scripts/make-state-corpus.py");
    juce::ChildProcess maker;
    ASSERT_TRUE (maker.start (juce::StringArray { "python3", script.getFullPathName(), folder.getFullPathName() }));
    ASSERT_TRUE (maker.waitForProcessToFinish (30000));
    ASSERT_EQ (maker.getExitCode(), 0u);

    const auto seeds = folder.findChildFiles (juce::File::findFiles, false);
    ASSERT_GE (seeds.size(), 10);
    for (const auto& seed : seeds)
    {
        const auto name = seed.getFileName();
        juce::MemoryBlock block;
        ASSERT_TRUE (seed.loadFileAsData (block));
        const auto ours = readBack (block);
        if (name == "invalid-utf8" || name == "bad-magic")
        {
            EXPECT_EQ (ours, nullptr) << name;
            continue;
        }
        ASSERT_NE (ours, nullptr) << name;
        if (name == "processing-instruction")
            continue; // the framework's reader never returns on it
        const auto frameworkRead =
            juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
        ASSERT_NE (frameworkRead, nullptr) << name;
        EXPECT_TRUE (juce::ValueTree::fromXml (*ours).isEquivalentTo (juce::ValueTree::fromXml (*frameworkRead)))
            << name;
    }
    folder.deleteRecursively();
}
