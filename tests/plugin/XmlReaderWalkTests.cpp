// The walk that tells whether the framework's XML reader returns, checked against
// the reader itself, run in a child process that is killed when it does not return.

#include "plugin/XmlReaderWalk.h"

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through `__has_feature`, GCC through the predefined macro `__SANITIZE_ADDRESS__`.
// The two nested conditions keep a compiler without `__has_feature` from having to parse a call to
// it. With neither, the name stays undefined and reads as 0 in the `#if` further down.
#define ZARVA_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZARVA_ADDRESS_SANITIZER 1
#endif

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// True needs a child that exits with status 0 in time. A crash, a sanitizer report and a timeout
// all come out as false, so callers can't tell them apart.
bool readerReturnsWithin (const juce::String& text, int milliseconds)
{
    const pid_t child = fork();
    if (child == 0)
    {
        (void)juce::parseXML (text);
        // `_exit` skips the exit handlers, static destructors and stdio flushing that the child
        // inherited from the test process; a plain `exit` could print buffered test output twice.
        _exit (0);
    }
    // The time is counted in sleeps of 5 ms, not on a clock: 1000 gives up to 200 polls, and the
    // real wait is a little longer.
    for (int waited = 0; waited < milliseconds; waited += 5)
    {
        int status = 0;
        if (waitpid (child, &status, WNOHANG) == child)
            return WIFEXITED (status) && WEXITSTATUS (status) == 0;
        usleep (5000);
    }
    kill (child, SIGKILL);
    // SIGKILL can't be ignored, so this blocking wait ends soon; without it the killed child would
    // stay behind as a zombie.
    waitpid (child, nullptr, 0);
    return false;
}
} // namespace

TEST (XmlReaderWalk, AgreesWithTheReaderOnInstructionsCommentsCdataAndEntities)
{
    struct Case
    {
        const char* rule;
        const char* text;
        bool returns;
    };
    const Case cases[] = {
        { "an instruction followed by text loops", "<A><B/><?x?>t</A>", false },
        { "whitespace and a comment between instruction and text change nothing", "<A> <?x?> <!-- c --> t</A>", false },
        { "text, then an instruction, then text", "<A>t<?x?>u</A>", false },
        { "an instruction followed by an entity reference", "<A><?x?>&amp;</A>", false },
        { "deep inside nested elements", "<A><B><C><?x?>t</C></B></A>", false },
        { "inside an unknown entity, which expands to its own name", "<A>&<B><?x?>t</B>;</A>", false },
        { "an instruction followed by an element", "<A><?x?><B/></A>", true },
        { "an instruction followed by the end tag", "<A><?x?></A>", true },
        { "an instruction between attributes", "<A <?x?> b=\"1\"><B/></A>", true },
        { "'<?' inside a comment", "<A><!-- <? -->t</A>", true },
        { "'<?' inside CDATA", "<A><![CDATA[<?]]>t</A>", true },
        { "'<?' inside an attribute value", "<A b=\"<?\">t</A>", true },
        { "an instruction after the outer element", "<A>t</A><?x?>t", true },
        { "an instruction before the outer element, after the declaration", "<?xml version=\"1.0\"?><?x?><A>t</A>",
          true },
        { "an unterminated instruction", "<A><?x t</A>", true },
        { "an unknown entity without an instruction", "<A>&<B>t</B>;</A>", true },
        { "a hexadecimal reference complete at the end", "<A>&#x41;", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        const auto text = juce::String::fromUTF8 (c.text);
        // Each row that expects false keeps its child running for the full second, and the table
        // has six of them. The same expectation is then put to the walk, so a change in either one
        // shows up under its own label.
        EXPECT_EQ (readerReturnsWithin (text, 1000), c.returns) << "the reader itself";
        EXPECT_EQ (kelvo::state::frameworkReaderReturns (text), c.returns) << "the walk";
    }
}

// Cut off by the end of the text, the reader steps over the terminating zero and
// reads on past the end of its buffer; only the address sanitizer sees it happen.
TEST (XmlReaderWalk, RefusesAHexadecimalReferenceCutOffByTheEnd)
{
    for (const char* text : { "<A>&#x", "<A>ab&#x4" })
    {
        SCOPED_TRACE (text);
        // The counterpart is the last row of the table above, `&#x41;`, where the semicolon ends
        // the reference before the text does and the walk accepts it.
        EXPECT_FALSE (kelvo::state::frameworkReaderReturns (juce::String::fromUTF8 (text)));
#if ZARVA_ADDRESS_SANITIZER
        // The sanitizer ends the child with a failing status at the bad read, which the helper
        // reports as false. The limit is longer here because instrumented code runs slower.
        EXPECT_FALSE (readerReturnsWithin (juce::String::fromUTF8 (text), 5000)) << "the reader itself";
#endif
    }
}
