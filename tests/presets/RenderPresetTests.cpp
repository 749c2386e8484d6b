// zarva-render's --preset and --list-presets, run as a process on the built bundle
// and the factory bank this build wrote.
#include "ProjectState.h"
#include "presets/PresetBank.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using zarva::presets::FactoryPreset;

namespace
{
// The -1 stays when the pipe can't be opened, and is also set when the command didn't exit
// normally, so it can't be mistaken for an exit code of the tool.
struct ToolResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Inside single quotes the shell leaves everything alone except the quote itself, which is written
// by closing, adding an escaped quote and opening again: `it's` becomes `'it'\''s'`. Names with
// spaces, such as "Dark Plate", therefore arrive as one argument.
std::string quoted (const std::string& arg)
{
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return q + "'";
}

// A file that can't be opened reads as an empty string, not as an error.
std::string readText (const fs::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// An empty vector still creates the file, with length zero; the test of bad presets relies on
// that. An existing file is overwritten.
void writeBytes (const fs::path& file, const std::vector<char>& bytes)
{
    std::ofstream (file, std::ios::binary).write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
}

std::vector<char> readBytes (const fs::path& file)
{
    const auto text = readText (file);
    return { text.begin(), text.end() };
}

class RenderPresetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // `mkdtemp` writes the unique name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/zarva-presets-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        folder = pattern;
        table = zarva::presets::readBank (ZARVA_PRESET_TABLE);
    }

    // Home folder, saved states and audio output all lie under this folder, so one call removes
    // what a test left behind.
    void TearDown() override { fs::remove_all (folder); }

    // The whole call is one shell command line, so the environment assignments, the tool and each
    // argument that varies go through `quoted`. Standard output comes back through the pipe and
    // the error text through a file.
    ToolResult run (const std::vector<std::string>& args, const std::string& tool = ZARVA_RENDER_EXE) const
    {
        // No display: without DISPLAY the framework would try :0, which another test's
        // virtual server may hold and close at any moment.
        // HOME of its own: the user's preset folder is the test's, empty unless it fills it.
        std::string command = "DISPLAY=:65535 HOME=" + quoted (home().string()) + " " + quoted (tool);
        for (const auto& arg : args)
            command += " " + quoted (arg);
        // `popen` carries one stream. Sending the errors to a file keeps them apart from the
        // listing, so tests can count error lines exactly.
        command += " 2>" + quoted ((folder / "stderr").string());

        ToolResult result;
        FILE* pipe = popen (command.c_str(), "r");
        if (pipe == nullptr)
            return result;
        char buffer[4096];
        // The pipe is read to its end before it is closed, otherwise a tool with much to print
        // could block or be cut off. Appending by count needs no terminating zero in the buffer.
        for (size_t n; (n = fread (buffer, 1, sizeof buffer, pipe)) > 0;)
            result.out.append (buffer, n);
        // `pclose` waits for the command to finish, so the error file is complete when it is read
        // two lines further on.
        const int status = pclose (pipe);
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        result.err = readText (folder / "stderr");
        return result;
    }

    // A saved project's state block: the processor's magic, length and XML.
    fs::path writeState (const std::string& xml) const
    {
        // The file name is fixed, so a second call in the same test replaces the first project.
        const auto block = projectStateBlock (xml);
        const auto file = folder / "project.state";
        writeBytes (file, block);
        return file;
    }

    fs::path factoryFile (const FactoryPreset& preset) const
    {
        return fs::path (ZARVA_VST3_PRESETS_DIR) / (preset.name + ".vstpreset");
    }

    // This names the folder without creating it. A test that never calls `userPresetFolder` runs
    // the tool with a home that doesn't exist.
    fs::path home() const { return folder / "home"; }

    // The folder comes into being on the first call; calling again is harmless, since existing
    // directories are left as they are.
    fs::path userPresetFolder() const
    {
        const auto presets = home() / ".vst3" / "presets" / "Quintor Lab" / "Zarva Redo";
        fs::create_directories (presets);
        return presets;
    }

    // The name must be one of the table's, spelled exactly as there: the search result is
    // dereferenced directly. The reference stays valid as long as `table` isn't changed.
    const FactoryPreset& tablePreset (const std::string& name) const
    {
        return *std::find_if (table.begin(), table.end(), [&] (const auto& p) { return p.name == name; });
    }

    fs::path folder;
    std::vector<FactoryPreset> table;
};

// A preset as a host saves the user's own: `source`'s class ID and component state,
// meta-information with `name` and no description.
std::vector<char> userPreset (const std::vector<char>& source, const std::string& name)
{
    // The second argument only picks the type to read, its value is overwritten. Copying the bytes
    // avoids reading a number through a misaligned pointer.
    auto number = [&] (size_t at, auto value)
    {
        std::memcpy (&value, source.data() + at, sizeof value);
        return value;
    };
    // The header is 48 bytes: 40 with the class ID, then the 64-bit offset of the chunk list,
    // which stands after the chunks.
    const auto listAt = static_cast<size_t> (number (40, std::int64_t {}));
    std::string state;
    for (int i = 0; i < number (listAt + 4, std::int32_t {}); ++i)
    {
        // The list begins with four characters and a 32-bit count, hence the 8. An entry takes 20
        // bytes: a four-character ID, a 64-bit offset and a 64-bit size. The second entry of a
        // list at 1248 therefore starts at 1276.
        const auto entry = listAt + 8 + 20 * static_cast<size_t> (i);
        // Only the component state is taken over. The source's own meta-information is left out
        // and replaced below, so its description doesn't come along.
        if (std::string (source.data() + entry, 4) == "Comp")
            state.assign (source.data() + number (entry + 4, std::int64_t {}),
                          static_cast<size_t> (number (entry + 12, std::int64_t {})));
    }
    const std::string info = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MetaInfo>\n  <Attr id=\"Name\" value=\"" +
                             name + "\" type=\"string\" flags=\"\"/>\n</MetaInfo>\n";
    // The first 40 bytes are kept as they are, class ID included, so the plug-in still accepts the
    // file. The list offset behind them is written anew, because the new information text has
    // another length.
    std::string file (source.data(), 40);
    auto append = [&file] (auto value) { file.append (reinterpret_cast<const char*> (&value), sizeof value); };
    // The list follows the header and both chunks: with 1000 bytes of state and 200 of information
    // its offset is 1248.
    append (std::int64_t (48 + state.size() + info.size()));
    file += state + info + "List";
    // The count has to match the entries written below, one for the state and one for the
    // information.
    append (std::int32_t (2));
    file += "Comp";
    // The state directly follows the 48-byte header, whatever its place was in the source file.
    append (std::int64_t (48));
    append (std::int64_t (state.size()));
    file += "Info";
    append (std::int64_t (48 + state.size()));
    append (std::int64_t (info.size()));
    return { file.begin(), file.end() };
}

// The lambda takes `unsigned char` because `toupper` is undefined for negative values, which a
// plain `char` can hold.
std::string upperCase (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return std::toupper (c); });
    return text;
}
} // namespace

TEST_F (RenderPresetTest, ListPresetsPrintsTheBankWithIdentifiersAndDescriptions)
{
    const auto result = run ({ "--list-presets" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_NE (result.out.find (ZARVA_VST3_PRESETS_DIR), std::string::npos) << result.out;
    for (const auto& preset : table)
    {
        // The newline in front ties the match to the start of a line, and the space behind keeps a
        // longer word from matching.
        const auto line = result.out.find ("\n" + preset.name + " ");
        ASSERT_NE (line, std::string::npos) << preset.name;
        // The search starts one past `line`, since `line` itself is the position of the newline
        // before the name and would be found again.
        const auto end = result.out.find ('\n', line + 1);
        EXPECT_NE (result.out.substr (line, end - line).find (preset.description), std::string::npos) << preset.name;
    }
    // With a space on both sides the identifier must stand as a word of its own, not as part of a
    // longer one.
    for (const char* identifier : { " small-wooden-room ", " dark-plate ", " warm-tape-echo-hall " })
        EXPECT_NE (result.out.find (identifier), std::string::npos) << identifier << " in " << result.out;
}

TEST_F (RenderPresetTest, APresetComesAfterStateInAndBeforeEverySetWhateverTheOrderOnTheCommandLine)
{
    // The values are chosen to show who wrote last: `size` is set here, by the preset and by
    // `--set`, `tone` here and by the preset, and `dry` and `wet` here alone.
    const auto project = writeState (R"(<PARAMETERS><PARAM id="dry" value="0.25"/><PARAM id="wet" value="1.4"/>)"
                                     R"(<PARAM id="size" value="0.01"/><PARAM id="tone" value="0.01"/></PARAMETERS>)");
    // The copy has a name the bank doesn't know and lies outside the preset folders, so it can be
    // reached by its path alone.
    const auto ownCopy = folder / "My own.vstpreset";
    fs::copy_file (factoryFile (table.back()), ownCopy);

    struct Case
    {
        const char* rule;
        std::string argument;
        // A reference is enough, since `table` belongs to the fixture and outlives the cases.
        const FactoryPreset& preset;
    };
    const auto& darkPlate =
        *std::find_if (table.begin(), table.end(), [] (const auto& p) { return p.name == "Dark Plate"; });
    const Case cases[] = {
        { "a factory preset by name, in another case", upperCase (table.front().name), table.front() },
        { "a factory preset by the identifier --list-presets shows", "dark-plate", darkPlate },
        { "a factory preset by the LV2 URI jalv shows", "urn:quintor-lab:zarva-redo:preset:dark-plate", darkPlate },
        { "a preset file the user keeps elsewhere", ownCopy.string(), table.back() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        const auto saved = folder / "after.state";
        // The arguments are given in the reverse of the order in which they must take effect:
        // `--set` first, `--state-in` last. A tool that applied them as they come would end with
        // the project's 0.01 for `size` and `tone`.
        const auto result = run ({ "--ir", (folder / "ir.wav").string(), "--set", "size=0.333", "--preset", c.argument,
                                   "--state-in", project.string(), "--state-out", saved.string(), "--quiet" });
        ASSERT_EQ (result.exitCode, 0) << result.err;

        const auto values = zarva::presets::readStateValues (readBytes (saved));
        // The preset leaves out the two mix levels, yet the saved state must hold all twelve
        // parameters.
        ASSERT_EQ (values.size(), 12u);
        EXPECT_NEAR (values.at ("dry"), 0.25, 1e-6);
        EXPECT_NEAR (values.at ("wet"), 1.4, 1e-6);
        EXPECT_NEAR (values.at ("size"), 0.333, 1e-6);
        for (const auto& [id, value] : c.preset.values)
        {
            // `--set` overrides the preset here, and its 0.333 has been checked above.
            if (id == "size")
                continue;
            EXPECT_NEAR (values.at (id), zarva::presets::storedValue (value), 1e-4) << id;
        }
    }
}

TEST_F (RenderPresetTest, ABadPresetIsOneLineAndAnExitCodeAndWritesNothing)
{
    // The damaged files are made from one good preset, each with a single fault, so that the
    // message can be traced to that fault.
    const auto good = readBytes (factoryFile (table.front()));
    auto otherPlugIn = good;
    // The class ID starts at byte 8 and is 32 characters long. Changing eight of them is enough to
    // make it another ID, while the length and the chunk list stay valid.
    std::memcpy (otherPlugIn.data() + 8, "00000000", 8); // the class ID in the header
    writeBytes (folder / "other.vstpreset", otherPlugIn);
    // Sixty bytes keep the 48-byte header and 12 bytes of what follows; the list offset in the
    // header now points past the end of the file.
    writeBytes (folder / "cut.vstpreset", std::vector<char> (good.begin(), good.begin() + 60));
    auto noState = good;
    // The file remains a well-formed preset with the right class ID; just the first four bytes of
    // its state are wrong, so the tool has to look inside the chunk to notice.
    std::memcpy (noState.data() + 48, "XXXX", 4); // the processor's magic inside the state chunk
    writeBytes (folder / "nostate.vstpreset", noState);
    writeBytes (folder / "empty.vstpreset", {});

    // Exit code 2 stands for an argument that matches no preset, 1 for a preset file that was
    // named but can't be used.
    struct Case
    {
        const char* rule;
        std::string preset;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        { "an unknown name is a bad command line", "No Such Room", 2, "unknown preset 'No Such Room'" },
        { "a missing file", (folder / "missing.vstpreset").string(), 1, "no such file" },
        { "an empty file", (folder / "empty.vstpreset").string(), 1, "empty.vstpreset" },
        { "a file cut short", (folder / "cut.vstpreset").string(), 1, "is not a VST3 preset file" },
        { "a state the plug-in would ignore", (folder / "nostate.vstpreset").string(), 1, "would ignore it" },
        { "a preset of another plug-in", (folder / "other.vstpreset").string(), 1, "refused the preset" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        const auto output = folder / "out.wav";
        const auto result = run ({ "-o", output.string(), "--preset", c.preset });
        EXPECT_EQ (result.exitCode, c.exitCode);
        // Counting newlines demands exactly one, so both silence and a second line of explanation
        // fail the row.
        EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE (result.err.find (c.says), std::string::npos) << result.err;
        // The rows share this path and nothing removes it between them, so a file written by one
        // row would also fail those after it.
        EXPECT_FALSE (fs::exists (output));
    }
}

// The user's folder merged with the factory bank: nothing of the bank is hidden, the
// user's own are marked, a user's file under a factory name is used instead and says
// so, and an exact copy of a factory file (as scripts/run.sh installs) is listed once.
TEST_F (RenderPresetTest, TheUsersPresetsJoinTheFactoryBankAndWinOnAName)
{
    const auto mine = userPresetFolder();
    const auto vocalBooth = readBytes (factoryFile (tablePreset ("Vocal Booth")));
    writeBytes (mine / "My Room.vstpreset", userPreset (vocalBooth, "My Room"));
    // The file name is in lower case while the name inside is "Dark Plate", so the replacement
    // must be recognised despite the different case. Its content is the vocal booth, which later
    // shows which of the two files was loaded.
    writeBytes (mine / "dark plate.vstpreset", userPreset (vocalBooth, "Dark Plate"));
    fs::copy_file (factoryFile (tablePreset ("Concert Hall")), mine / "Concert Hall.vstpreset");

    const auto listing = run ({ "--list-presets" });
    ASSERT_EQ (listing.exitCode, 0) << listing.err;
    EXPECT_NE (listing.out.find ("Your presets in " + mine.string()), std::string::npos) << listing.out;
    // Gives the line without its newlines, or an empty string when the name isn't listed. With the
    // newline before it at 10 and the next at 50, it takes 39 characters from position 11.
    auto lineOf = [&] (const std::string& name)
    {
        const auto at = listing.out.find ("\n" + name + " ");
        return at == std::string::npos ? std::string()
                                       : listing.out.substr (at + 1, listing.out.find ('\n', at + 1) - at - 1);
    };
    for (const auto& preset : table)
        EXPECT_NE (lineOf (preset.name), "") << preset.name << " is hidden:\n" << listing.out;
    EXPECT_NE (lineOf ("My Room").find ("(yours)"), std::string::npos) << listing.out;
    EXPECT_NE (lineOf ("Dark Plate").find ("(yours, in place of the factory preset of that name)"), std::string::npos)
        << listing.out;
    // The copy lies in the user's folder but must not carry the mark.
    EXPECT_EQ (lineOf ("Concert Hall").find ("yours"), std::string::npos) << listing.out;
    // First and last occurrence at the same position means the name is listed once; that it is
    // listed at all was checked in the loop above.
    EXPECT_EQ (listing.out.find ("\nConcert Hall "), listing.out.rfind ("\nConcert Hall ")) << listing.out;

    // The factory bank first, then the user's own (the replacement among them), each by name.
    const auto yoursFrom = listing.out.find ("\nDark Plate ");
    EXPECT_LT (yoursFrom, listing.out.find ("\nMy Room ")) << listing.out;
    for (const auto& preset : table)
        if (preset.name != "Dark Plate")
            EXPECT_LT (listing.out.find ("\n" + preset.name + " "), yoursFrom) << preset.name << ":\n" << listing.out;

    // By name, the user's "Dark Plate" (which holds the vocal booth) is the one loaded.
    for (const char* name : { "dark-plate", "My Room" })
    {
        const auto saved = folder / "after.state";
        const auto result =
            run ({ "--ir", (folder / "ir.wav").string(), "--preset", name, "--state-out", saved.string(), "--quiet" });
        ASSERT_EQ (result.exitCode, 0) << name << ": " << result.err;
        const auto values = zarva::presets::readStateValues (readBytes (saved));
        for (const auto& [id, value] : tablePreset ("Vocal Booth").values)
            EXPECT_NEAR (values.at (id), zarva::presets::storedValue (value), 1e-4) << name << ": " << id;
    }
}

// Outside the build tree, with no shared bank, the tool finds the factory presets where
// scripts/run.sh installs them, in the user's folder, and calls them factory presets
// there, as the app's menu does.
TEST_F (RenderPresetTest, AToolOutsideTheBuildTreeCallsTheBankInTheUsersFolderTheFactoryPresets)
{
    // These are absolute paths, which the test's own HOME can't redirect. A bank installed there
    // would be a second source of factory presets, and the expected heading would no longer hold.
    for (const char* shared :
         { "/usr/share/vst3/presets/Quintor Lab/Zarva Redo", "/usr/local/share/vst3/presets/Quintor Lab/Zarva Redo" })
        if (fs::is_directory (shared) && ! fs::is_empty (shared))
            GTEST_SKIP() << "a shared factory bank is installed in " << shared;

    // The full bank is copied under its own file names, as an installation would leave it.
    const auto mine = userPresetFolder();
    for (const auto& preset : table)
        fs::copy_file (factoryFile (preset), mine / (preset.name + ".vstpreset"));
    // The tool is copied because it must run from a place outside the build tree; started from its
    // usual path it would have the built bank at hand.
    const auto tool = folder / "bin" / "zarva-render";
    fs::create_directories (tool.parent_path());
    fs::copy_file (ZARVA_RENDER_EXE, tool);

    const auto listing = run ({ "--list-presets" }, tool.string());
    ASSERT_EQ (listing.exitCode, 0) << listing.err;
    // `rfind` with position 0 can match at the very start alone, so this asks whether the output
    // begins with the two headings. Both name the same folder.
    EXPECT_EQ (
        listing.out.rfind ("Factory presets in " + mine.string() + "\nYour presets in " + mine.string() + "\n", 0), 0u)
        << listing.out;
    // The heading "Your presets in" doesn't disturb this search: it has a capital letter and no s
    // after "Your".
    EXPECT_EQ (listing.out.find ("yours"), std::string::npos) << listing.out;
}
