/*
 * Follows the framework's XML reader over a text, moving a position as that reader would but
 * building no tree, to learn whether it would come back or go round forever.
 * frameworkReaderReturns decodes the text into an array and starts a ReaderWalk, which passes the
 * header and document type, then walks the outer element by alternating between start tags and
 * content. An entity that expands to markup gets a walk of its own over part of the same array.
 * The walks share one Document, whose neverReturns flag stays set once raised and makes the loops
 * unwind.
 */
#include "plugin/XmlReaderWalk.h"

#include <cstring>
#include <string>

namespace kelvo::state
{
namespace
{
using Text = std::u32string;
constexpr size_t notFound = Text::npos;
constexpr int deepestEntityNesting = 32;

bool isWhitespace (char32_t c)
{
    return juce::CharacterFunctions::isWhitespace (static_cast<juce::juce_wchar> (c));
}

// The reader's characters of tag and attribute names.
bool isNameCharacter (char32_t c)
{
    if (c == '_' || c == '-' || c == ':' || c == '.')
        return true;
    if (c < 160)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return juce::CharacterFunctions::isLetterOrDigit (static_cast<juce::juce_wchar> (c));
}

// What the walks of one document share: the reader keeps its document type for
// every entity it expands.
struct Document
{
    bool hasType = false;
    bool typeMayExpandIntoInstruction = false; // '?' or '&' in the document type
    bool neverReturns = false;
};

// The reader's steps over text[begin, end): its position, and whether it has run
// out of data. Each function follows the reader function of the same purpose.
class ReaderWalk
{
public:
    // The text and the document are held by reference and must outlive the walk. Positions count
    // from the start of the whole text, so a walk over an expansion uses the same indexes with a
    // smaller end.
    ReaderWalk (const Text& textToWalk, size_t begin, size_t endOfText, Document& documentToShare, int nesting)
        : text (textToWalk),
          pos (begin),
          end (endOfText),
          document (documentToShare),
          entityNesting (nesting)
    {
    }

    // The whole document: header, document type, then the outer element.
    void walkDocument()
    {
        // Giving up is a return, so neverReturns stays false: an empty text, a header without "?>"
        // and an unclosed document type all end here.
        if (pos >= end || ! walkHeader() || ! walkDocumentType())
            return; // the reader gives up at once
        walkElement();
    }

    // One element with everything inside it; false when the reader found none.
    bool walkElement()
    {
        const auto outer = walkStartTag();
        if (outer != Tag::open)
            return outer != Tag::none;

        // Open elements are counted, not recursed into, so nesting costs no stack. In
        // "<a><b/></a>" depth starts at 1, the closed b leaves it there, and "</a>" brings it to
        // 0. Once data runs out, each content call returns false, so depth still falls to 0.
        for (int depth = 1; depth > 0 && ! document.neverReturns;)
        {
            if (! walkContentUntilChild())
            {
                --depth;
                continue;
            }
            const auto child = walkStartTag();
            if (child == Tag::open)
                ++depth;
            else if (child == Tag::none)
                --depth; // the reader stops reading the parent's content
        }
        return true;
    }

private:
    enum class Tag
    {
        none,   // no element here
        closed, // an empty element, or one the reader gave up on inside its tag
        open    // content follows
    };

    // Indexes into text, end excluded. The default, 0 to 0, means there is nothing to expand.
    struct Range
    {
        size_t begin = 0, end = 0;
    };

    // Reading at or past the end gives 0, standing for the terminator the reader would meet. It is
    // no name character, whitespace or markup, so the scans and look-ahead below need no bounds
    // checks of their own.
    char32_t at (size_t k) const { return k < end ? text[k] : 0; }

    bool matches (size_t k, const char* ascii) const
    {
        for (; *ascii != 0; ++ascii, ++k)
            if (at (k) != static_cast<char32_t> (*ascii))
                return false;
        return true;
    }

    bool matchesIgnoringCase (size_t k, const char* ascii) const
    {
        for (; *ascii != 0; ++ascii, ++k)
            if (juce::CharacterFunctions::compareIgnoreCase (static_cast<juce::juce_wchar> (at (k)),
                                                             static_cast<juce::juce_wchar> (*ascii)) != 0)
                return false;
        return true;
    }

    size_t find (const char* ascii, size_t from) const
    {
        for (auto k = from; k < end; ++k)
            if (matches (k, ascii))
                return k;
        return notFound;
    }

    size_t endOfName (size_t k) const
    {
        while (isNameCharacter (at (k)))
            ++k;
        return k;
    }

    // At the end pos stays where it is, so repeated calls keep giving 0 and pos does not pass end.
    char32_t readNextChar()
    {
        const auto c = at (pos++);
        if (c == 0)
        {
            outOfData = true;
            --pos;
        }
        return c;
    }

    // Whitespace, comments and processing instructions; true when it skipped an instruction.
    bool skipWhitespace()
    {
        bool skippedInstruction = false;
        for (;;)
        {
            while (isWhitespace (at (pos)))
                ++pos;
            if (pos >= end)
            {
                outOfData = true;
                break;
            }
            if (at (pos) == '<' && matches (pos + 1, "!--"))
            {
                // The search starts after the opening mark, so "<!-->" alone is not a complete
                // comment. An unclosed one leaves pos on its '<' and relies on outOfData to stop
                // the callers.
                const auto close = find ("-->", pos + 4);
                if (close == notFound)
                {
                    outOfData = true;
                    break;
                }
                pos = close + 3;
                continue;
            }
            if (at (pos) == '<' && at (pos + 1) == '?')
            {
                const auto close = find ("?>", pos + 2);
                if (close == notFound)
                {
                    outOfData = true;
                    break;
                }
                pos = close + 2;
                skippedInstruction = true;
                continue;
            }
            break;
        }
        return skippedInstruction;
    }

    bool walkHeader()
    {
        skipWhitespace();
        if (matches (pos, "<?xml"))
        {
            const auto close = find ("?>", pos);
            if (close == notFound)
                return false;
            pos = close + 2;
            skipWhitespace();
        }
        return true;
    }

    bool walkDocumentType()
    {
        if (! matches (pos, "<!DOCTYPE"))
            return true;
        pos += 9;
        const auto start = pos;
        // The declaration's own '<' is the first open one, so the '>' of an inner declaration does
        // not end it: '<!DOCTYPE a [<!ENTITY b "c">]>' counts 1, 2, 1, 0. Angle brackets inside
        // quotes count as well.
        for (int open = 1; open > 0;)
        {
            const auto c = readNextChar();
            if (outOfData)
                return false;
            if (c == '<')
                ++open;
            else if (c == '>')
                --open;
        }
        document.hasType = true;
        for (auto k = start; k < pos; ++k)
            if (text[k] == '?' || text[k] == '&')
                document.typeMayExpandIntoInstruction = true;
        return true;
    }

    Tag walkStartTag()
    {
        skipWhitespace();
        if (outOfData || at (pos) != '<')
            return Tag::none;
        ++pos;
        auto nameEnd = endOfName (pos);
        // The reader accepts whitespace, comments and instructions between '<' and the name, so "<
        // a>" still opens an element.
        if (nameEnd == pos)
        {
            skipWhitespace();
            nameEnd = endOfName (pos);
            if (nameEnd == pos)
                return Tag::none;
        }
        pos = nameEnd;

        for (;;)
        {
            skipWhitespace();
            const auto c = at (pos);
            if (c == '/' && at (pos + 1) == '>')
            {
                pos += 2;
                return Tag::closed;
            }
            if (c == '>')
            {
                ++pos;
                return Tag::open;
            }
            // Anything else, the end of the text included, makes the reader leave the tag. The
            // element counts as closed, and its parent's content goes on from here.
            if (! isNameCharacter (c))
                return Tag::closed;

            pos = endOfName (pos);
            skipWhitespace();
            if (readNextChar() != '=')
                return Tag::closed;
            skipWhitespace();
            if (at (pos) != '"' && at (pos) != '\'')
                return Tag::closed;
            walkQuotedValue();
            if (document.neverReturns)
                return Tag::closed;
        }
    }

    void walkQuotedValue()
    {
        const auto quote = readNextChar();
        while (! outOfData)
        {
            const auto c = readNextChar();
            if (c == quote)
                return;
            --pos;
            if (c == '&')
            {
                // The returned name is dropped: inside an attribute value an expansion is plain
                // text and holds no elements to walk.
                walkEntity();
                if (document.neverReturns)
                    return;
                continue;
            }
            for (;; ++pos)
            {
                const auto next = at (pos);
                if (next == quote)
                {
                    ++pos;
                    return;
                }
                if (next == '&')
                    break;
                if (next == 0)
                {
                    outOfData = true;
                    break;
                }
            }
        }
    }

    // An entity reference at '&'. For a named entity, its name: the reader, knowing
    // no such entity, expands it to its own name.
    Range walkEntity()
    {
        ++pos;
        for (const char* predefined : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            if (matchesIgnoringCase (pos, predefined))
            {
                pos += std::strlen (predefined);
                return {};
            }

        if (at (pos) == '#')
        {
            ++pos;
            if (at (pos) == 'x' || at (pos) == 'X')
            {
                ++pos;
                for (int digits = 0; at (pos) != ';'; ++pos)
                    if (juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (at (pos))) < 0 ||
                        ++digits > 8)
                        break;
                ++pos; // past the ';', or past whatever ended the number, even the end of the text
                // With "&#x41;" at the very end, pos equals end and the walk goes on as usual.
                // Without the ';' the loop stops at end and the step makes pos end + 1: the reader
                // has passed its terminator and would no longer see where the text stops.
                if (pos > end)
                    document.neverReturns = true;
            }
            else if (at (pos) >= '0' && at (pos) <= '9')
            {
                for (int digits = 0;; ++pos)
                {
                    // Unlike the hexadecimal form, this one does not step past the end, so a
                    // cut-off "&#65" only runs out of data.
                    if (at (pos) == 0)
                        return {};
                    if (at (pos) == ';' || ++digits > 12)
                        break;
                }
                ++pos;
            }
            return {};
        }

        const auto semicolon = find (";", pos);
        if (semicolon == notFound)
        {
            outOfData = true;
            return {};
        }
        const Range name { pos, semicolon };
        pos = semicolon + 1;
        // This can also turn down a text the reader would finish, since the expansion might hold
        // neither an instruction nor a further entity.
        if (document.hasType && document.typeMayExpandIntoInstruction)
            document.neverReturns = true; // its expansion is not followed here
        return name;
    }

    // An expansion that starts an element is read as elements, on its own.
    void walkExpansion (Range expansion)
    {
        // Plain text needs no walk; the empty range of a predefined or numeric reference stops at
        // the length test.
        if (expansion.end - expansion.begin < 2 || text[expansion.begin] != '<')
            return;
        if (entityNesting >= deepestEntityNesting)
        {
            document.neverReturns = true;
            return;
        }
        // The inner walk has its own position and outOfData, so an expansion that runs out does
        // not end the outer walk, whose pos is already past the ';'. For "&<b/>;" the range is
        // "<b/>": the first call walks b, the second finds no element and ends the loop.
        ReaderWalk inner { text, expansion.begin, expansion.end, document, entityNesting + 1 };
        while (! document.neverReturns && inner.walkElement())
        {
        }
    }

    // An element's content, up to the start tag of a child (true) or to its end (false).
    bool walkContentUntilChild()
    {
        while (! document.neverReturns)
        {
            const auto before = pos;
            const bool skippedInstruction = skipWhitespace();
            if (outOfData)
                return false;

            if (at (pos) == '<')
            {
                // The name in an end tag is not compared, so any "</...>" ends the innermost
                // element. Without a '>' pos stays, and each enclosing element ends here in turn.
                if (at (pos + 1) == '/')
                {
                    if (const auto close = find (">", pos); close != notFound)
                        pos = close + 1;
                    return false;
                }
                if (at (pos + 1) == '!' && matches (pos + 2, "[CDATA["))
                {
                    const auto close = find ("]]>", pos + 9);
                    if (close == notFound)
                    {
                        outOfData = true;
                        pos = end;
                    }
                    else
                        pos = close + 3;
                    continue;
                }
                return true;
            }

            // Text. The reader steps back to read it from where the skipping began,
            // and stops at once at an instruction it skipped: it would go round forever.
            if (skippedInstruction)
            {
                // "<a><?b?>c</a>" comes here: back at "<?b?>", the text read stops at '<' with
                // nothing taken, and the next round does the same. "<a><?b?><c/></a>" does not,
                // since a tag follows the instruction.
                document.neverReturns = true;
                return false;
            }
            // Whitespace in front of text belongs to it, so it is read again; comments skipped on
            // the way are passed by walkText itself.
            pos = before;
            if (! walkText())
                return false;
        }
        return false;
    }

    // Text up to the next tag; false when the reader leaves the element.
    bool walkText()
    {
        for (;;)
        {
            const auto c = at (pos);
            if (c == '<')
            {
                if (! matches (pos + 1, "!--"))
                    return true;
                const auto close = find ("-->", pos + 4);
                if (close == notFound)
                {
                    outOfData = true;
                    return false;
                }
                pos = close + 3;
                continue;
            }
            if (c == 0)
            {
                outOfData = true;
                return false;
            }
            if (c == '&')
            {
                const auto expansion = walkEntity();
                if (! document.neverReturns)
                    walkExpansion (expansion);
                if (document.neverReturns)
                    return false;
                continue;
            }
            for (;; ++pos)
            {
                auto next = at (pos);
                if (next == '\r')
                {
                    next = '\n';
                    if (at (pos + 1) == '\n')
                        continue;
                }
                if (next == '<' || next == '&')
                    break;
                if (next == 0)
                {
                    outOfData = true;
                    return false;
                }
            }
        }
    }

    const Text& text;
    // At most end, except when walkEntity steps one past it and sets neverReturns.
    size_t pos;
    const size_t end;
    bool outOfData = false;
    Document& document;
    const int entityNesting;
};
} // namespace

// True says only that the reader comes back, not that the text is well formed: "<a" gives true,
// because the reader gives up inside the tag.
bool frameworkReaderReturns (const juce::String& text)
{
    // One code point per element, so the walk can look ahead and jump to any index directly,
    // whatever encoding the string uses inside.
    Text characters;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        characters.push_back (static_cast<char32_t> (p.getAndAdvance()));

    Document document;
    ReaderWalk { characters, 0, characters.size(), document, 0 }.walkDocument();
    return ! document.neverReturns;
}
} // namespace kelvo::state
