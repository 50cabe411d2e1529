// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "SafeXmlReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if ! JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kolt
{

namespace
{
/** Whether the bytes are UTF-8 as the standard has it (no overlong forms, surrogates,
    values past U+10FFFF or cut sequences) of characters XML allows (no control
    characters but tab, line feed and carriage return, no U+FFFE or U+FFFF). JUCE's own
    check lets overlong forms through, and its strings then size their copies by the
    shorter form and overrun them; JUCE's writer turns a control character into a
    reference to a character XML does not have, which no reader should take.
*/
bool isStrictUtf8 (const unsigned char* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r')
                return false;

            ++i;
            continue;
        }

        // U+FFFE and U+FFFF
        if (lead == 0xEF && size - i >= 3 && bytes[i + 1] == 0xBF && (bytes[i + 2] == 0xBE || bytes[i + 2] == 0xBF))
            return false;

        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte

        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        else
            return false;

        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (std::size_t k = 2; k < length; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF)
                return false;

        i += length;
    }

    return true;
}

bool isXmlSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/** The characters JUCE's parser takes into a name, of those below 128. */
bool isNameCharacter (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

/** What the elements of a text look like to JUCE's parser, read before it runs. */
enum class Shape
{
    fine,
    tooDeep,
    unreadable
};

/** How deep elements nest in the text, read as JUCE's parser reads it, so that a text
    that would take its recursion past the limit never reaches it.

    Only tags of a plain form are read: a name of ASCII characters, then attributes
    (name = quoted value) parted by spaces. The parser takes more than that, and
    reads some of it in ways no other reader does: an attribute with an unquoted
    value ends its element there, without an error, and the rest of the tag is read
    as text and further elements. Anything but the plain form is unreadable here, so
    that what the parser reads and what is counted can never differ.

    A closing tag ends at its first '>', as the parser ends it ("</a</a>" closes one
    element, not two). "<?" (the XML declaration) ends at the first "?>", quotes or
    not, as the parser skips it. "<!" opens no element; the reader refuses it anyway.
    A closing tag with no element open, and anything but white space after the root
    element has closed, are unreadable too: the parser stops at the root's end and
    would pass over them.
*/
Shape shapeOf (const char* bytes, std::size_t size, int limit)
{
    int depth = 0;
    bool rootEnded = false; // after it, only white space: one document, one root
    std::size_t i = 0;

    const auto skipSpaces = [&]
    {
        while (i < size && isXmlSpace (bytes[i]))
            ++i;
    };

    const auto skipName = [&]
    {
        const auto start = i;

        while (i < size && isNameCharacter (bytes[i]))
            ++i;

        return i > start;
    };

    while (i < size)
    {
        if (bytes[i] != '<')
        {
            if (rootEnded && ! isXmlSpace (bytes[i]))
                return Shape::unreadable;

            ++i;
            continue;
        }

        const char next = i + 1 < size ? bytes[i + 1] : 0;

        if (next == '/')
        {
            if (depth == 0)
                return Shape::unreadable;

            rootEnded = --depth == 0;

            while (i < size && bytes[i] != '>')
                ++i;

            ++i;
            continue;
        }

        if (next == '?')
        {
            i += 2;

            while (i + 1 < size && ! (bytes[i] == '?' && bytes[i + 1] == '>'))
                ++i;

            i += 2;
            continue;
        }

        if (next == '!')
        {
            while (i < size && bytes[i] != '>')
                ++i;

            ++i;
            continue;
        }

        if (rootEnded)
            return Shape::unreadable;

        // A start tag: every element is a level, an empty one ("<a/>") too.
        if (depth + 1 > limit)
            return Shape::tooDeep;

        ++i;

        if (! skipName())
            return Shape::unreadable;

        for (;;)
        {
            skipSpaces();

            if (i >= size)
                return Shape::unreadable;

            if (bytes[i] == '/' && i + 1 < size && bytes[i + 1] == '>')
            {
                i += 2;
                rootEnded = depth == 0;
                break;
            }

            if (bytes[i] == '>')
            {
                ++i;
                ++depth;
                break;
            }

            if (! skipName())
                return Shape::unreadable;

            skipSpaces();

            if (i >= size || bytes[i] != '=')
                return Shape::unreadable;

            ++i;
            skipSpaces();

            if (i >= size || (bytes[i] != '"' && bytes[i] != '\''))
                return Shape::unreadable;

            const auto* closing = static_cast<const char*> (std::memchr (bytes + i + 1, bytes[i], size - i - 1));

            if (closing == nullptr)
                return Shape::unreadable;

            i = (std::size_t) (closing - bytes) + 1;
        }
    }

    return Shape::fine;
}

bool isDecimalDigit (char c)
{
    return c >= '0' && c <= '9';
}
bool isHexDigit (char c)
{
    return isDecimalDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/** Whether a character reference's number names a character XML allows. */
bool isXmlCharacter (juce::uint32 c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

/** The length of the whole reference starting with the '&' at bytes[at], or 0 when it is
    not one: a predefined entity, or a decimal or hexadecimal character reference.
*/
std::size_t referenceLengthAt (const char* bytes, std::size_t size, std::size_t at)
{
    static constexpr const char* predefined[] = { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" };

    for (const auto* entity : predefined)
    {
        const auto length = std::strlen (entity);

        if (size - at >= length && std::memcmp (bytes + at, entity, length) == 0)
            return length;
    }

    if (size - at < 4 || bytes[at + 1] != '#')
        return 0;

    const bool hex = bytes[at + 2] == 'x';
    auto i = at + (hex ? 3 : 2);
    const auto firstDigit = i;
    juce::uint32 value = 0;

    // Eight digits reach past U+10FFFF in either base, so no longer number is read.
    for (; i < size && i - firstDigit < 8 && (hex ? isHexDigit (bytes[i]) : isDecimalDigit (bytes[i])); ++i)
        value = value * (hex ? 16u : 10u)
                + (juce::uint32) (isDecimalDigit (bytes[i]) ? bytes[i] - '0' : (bytes[i] | 0x20) - 'a' + 10);

    if (i == firstDigit || i >= size || bytes[i] != ';' || ! isXmlCharacter (value))
        return 0;

    return i + 1 - at;
}

/** Whether every '&' begins a whole reference. */
bool hasOnlyWholeReferences (const char* bytes, std::size_t size)
{
    for (auto* amp = static_cast<const char*> (std::memchr (bytes, '&', size)); amp != nullptr;)
    {
        const auto at = (std::size_t) (amp - bytes);
        const auto length = referenceLengthAt (bytes, size, at);

        if (length == 0)
            return false;

        const auto next = at + length;
        amp = static_cast<const char*> (std::memchr (bytes + next, '&', size - next));
    }

    return true;
}

/** Whether "<!" or "<?" stands anywhere after the XML declaration, if there is one. */
bool hasMarkupDeclarations (const juce::String& text)
{
    auto body = text.trimStart();

    if (body.startsWith ("<?xml"))
        body = body.fromFirstOccurrenceOf ("?>", false, false);

    return body.contains ("<!") || body.contains ("<?");
}
/** Whether an element of the document names one attribute twice. The document is walked
    without a call for each level, however deep it nests.
*/
bool holdsAnAttributeTwice (const juce::XmlElement& document)
{
    std::vector<const juce::XmlElement*> toVisit { &document };
    std::vector<juce::String> names;

    while (! toVisit.empty())
    {
        const auto* element = toVisit.back();
        toVisit.pop_back();

        names.clear();

        for (int i = 0; i < element->getNumAttributes(); ++i)
            names.push_back (element->getAttributeName (i));

        std::sort (names.begin(), names.end());

        if (std::adjacent_find (names.begin(), names.end()) != names.end())
            return true;

        for (const auto* child : element->getChildIterator())
            toVisit.push_back (child);
    }

    return false;
}
} // namespace

//==============================================================================
juce::String SafeXmlReader::check (const char* bytes, std::size_t size, const Limits& limits)
{
    if (bytes == nullptr || size == 0)
        return "it is empty";

    if (size > limits.maximumSize)
        return "it is longer than " + juce::String ((juce::int64) limits.maximumSize) + " bytes";

    if (std::memchr (bytes, 0, size) != nullptr
        || ! isStrictUtf8 (reinterpret_cast<const unsigned char*> (bytes), size))
        return "it is not text";

    if (hasMarkupDeclarations (juce::String::fromUTF8 (bytes, (int) size)))
        return "it holds declarations or processing instructions";

    if (! hasOnlyWholeReferences (bytes, size))
        return "it holds a broken '&' reference";

    switch (shapeOf (bytes, size, limits.maximumNesting))
    {
        case Shape::tooDeep:
            return "its elements nest deeper than " + juce::String (limits.maximumNesting) + " levels";
        case Shape::unreadable:
            return unreadableProblem;
        case Shape::fine:
            break;
    }

    return {};
}

SafeXmlReader::Result SafeXmlReader::read (const void* data, std::size_t size, const Limits& limits)
{
    const auto* bytes = static_cast<const char*> (data);

    if (auto problem = check (bytes, size, limits); problem.isNotEmpty())
        return { nullptr, problem };

    const auto text = juce::String::fromUTF8 (bytes, (int) size);
    juce::XmlDocument parser (text);
    auto document = parser.getDocumentElement();

    if (document == nullptr)
        return { nullptr, unreadableProblem };

    // JUCE's parser forgives a missing end tag at the end of the text, so a text cut short
    // there would pass as whole. A closed root ends the text with its end tag, or with
    // "/>" when it is empty.
    const auto end = text.trimEnd();
    const bool closed = end.endsWith ("</" + document->getTagName() + ">")
                        || (document->getNumChildElements() == 0 && end.endsWith ("/>"));

    if (! closed)
        return { nullptr, "it is cut short" };

    // Not well-formed XML anywhere, yet JUCE's parser keeps both, and a reader would take
    // the first without a word.
    if (holdsAnAttributeTwice (*document))
        return { nullptr, "an element holds an attribute twice" };

    return { std::move (document), {} };
}

SafeXmlReader::Result SafeXmlReader::readFile (const juce::File& file, const Limits& limits)
{
    std::vector<char> contents;

#if JUCE_WINDOWS
    if (! file.exists())
        return { nullptr, missingProblem };

    if (! file.existsAsFile())
        return { nullptr, "it is not a plain file" };

    if (file.getSize() > (juce::int64) limits.maximumSize)
        return { nullptr, "it is longer than " + juce::String ((juce::int64) limits.maximumSize) + " bytes" };

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return { nullptr, "it cannot be opened" };

    contents.resize (limits.maximumSize + 1);
    contents.resize ((std::size_t) juce::jmax (0, in.read (contents.data(), (int) contents.size())));
#else
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is then
    // refused with anything else that is not a regular file, before a byte is read.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
        return { nullptr, errno == ENOENT ? juce::String (missingProblem) : juce::String ("it cannot be opened") };

    struct CloseOnExit
    {
        int fd;
        ~CloseOnExit() { ::close (fd); }
    } closeOnExit { fd };

    struct stat info
    {
    };

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return { nullptr, "it is not a plain file" };

    if (info.st_size > (off_t) limits.maximumSize)
        return { nullptr, "it is longer than " + juce::String ((juce::int64) limits.maximumSize) + " bytes" };

    // One byte more than allowed, so that a file grown since fstat is still seen as too long.
    contents.resize (limits.maximumSize + 1);
    std::size_t filled = 0;

    while (filled < contents.size())
    {
        const auto got = ::read (fd, contents.data() + filled, contents.size() - filled);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return { nullptr, "it cannot be read" };

        if (got == 0)
            break;

        filled += (std::size_t) got;
    }

    contents.resize (filled);
#endif

    return read (contents.data(), contents.size(), limits);
}

} // namespace kolt
