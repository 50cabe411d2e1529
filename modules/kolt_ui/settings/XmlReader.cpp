// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "XmlReader.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <string>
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
bool isXmlCharacter (juce::juce_wchar c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

bool isXmlSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/** A name from the text, short enough for a message. */
juce::String quotedName (const juce::String& name)
{
    return "<" + (name.length() > 40 ? name.substring (0, 40) + "..." : name) + ">";
}

/** Builds the tree as expat reports the text, and stops expat at the first thing
    the limits refuse.
*/
class TreeBuilder
{
public:
    TreeBuilder (XML_Parser p, const XmlReader::Limits& l)
        : parser (p)
        , limits (l)
    {
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetCharacterDataHandler (parser, characterData);
        XML_SetStartDoctypeDeclHandler (parser, startDoctype);
        XML_SetEntityDeclHandler (parser, entityDeclaration);
    }

    /** Why the text was refused, when the builder refused it: empty otherwise. */
    juce::String refusal;

    /** The names of the elements open where expat stopped, outermost first. */
    std::vector<juce::String> openNames;

    std::unique_ptr<juce::XmlElement> root;

private:
    void refuse (const juce::String& why)
    {
        if (refusal.isEmpty())
            refusal = "on line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser)) + ", " + why;

        XML_StopParser (parser, XML_FALSE);
    }

    /** The text read since the last tag, as a text element of the innermost open
        element; white space alone is indentation and is dropped.
    */
    void addPendingText()
    {
        bool onlySpace = true;

        for (const auto c : pendingText)
            onlySpace = onlySpace && isXmlSpace (c);

        if (! onlySpace && ! open.empty())
            open.back()->addChildElement (juce::XmlElement::createTextElement (
                juce::String::fromUTF8 (pendingText.data(), (int) pendingText.size())));

        pendingText.clear();
    }

    static void XMLCALL startElement (void* data, const XML_Char* name, const XML_Char** attributes)
    {
        auto& self = *static_cast<TreeBuilder*> (data);

        if (self.refusal.isNotEmpty())
            return;

        const auto tag = juce::String::fromUTF8 (name);

        if ((int) self.open.size() >= self.limits.maximumNesting)
        {
            self.refuse ("elements nest deeper than " + juce::String (self.limits.maximumNesting) + " levels");
            return;
        }

        int count = 0;

        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            ++count;

        if (count > self.limits.maximumAttributes)
        {
            self.refuse (quotedName (tag) + " holds " + juce::String (count) + " attributes, more than the "
                         + juce::String (self.limits.maximumAttributes) + " allowed");
            return;
        }

        self.addPendingText();

        auto element = std::make_unique<juce::XmlElement> (tag);

        // Added at the end in order: setAttribute would look for each name first.
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            element->setAttribute (juce::Identifier (juce::String::fromUTF8 (attribute[0])),
                                   juce::String::fromUTF8 (attribute[1]));

        auto* added = element.get();

        if (self.open.empty())
            self.root = std::move (element);
        else
            self.open.back()->addChildElement (element.release());

        self.open.push_back (added);
        self.openNames.push_back (tag);
    }

    static void XMLCALL endElement (void* data, const XML_Char*)
    {
        auto& self = *static_cast<TreeBuilder*> (data);

        // expat still ends an empty element ("<a/>") whose start was refused.
        if (self.refusal.isNotEmpty())
            return;

        self.addPendingText();
        self.open.pop_back();
        self.openNames.pop_back();
    }

    static void XMLCALL characterData (void* data, const XML_Char* text, int length)
    {
        static_cast<TreeBuilder*> (data)->pendingText.append (text, (std::size_t) length);
    }

    static void XMLCALL startDoctype (void* data, const XML_Char* name, const XML_Char*, const XML_Char*, int)
    {
        static_cast<TreeBuilder*> (data)->refuse ("it declares a document type (<!DOCTYPE "
                                                  + juce::String::fromUTF8 (name).substring (0, 40)
                                                  + ">), which this file may not have");
    }

    static void XMLCALL entityDeclaration (void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                           const XML_Char*, const XML_Char*, const XML_Char*)
    {
        static_cast<TreeBuilder*> (data)->refuse ("it declares an entity, which this file may not do");
    }

    XML_Parser parser;
    const XmlReader::Limits& limits;
    std::vector<juce::XmlElement*> open; // innermost last
    std::string pendingText;

    JUCE_DECLARE_NON_COPYABLE (TreeBuilder)
};

/** What expat's "not well-formed (invalid token)" was, told from the byte it stopped at. */
juce::String describeInvalidToken (const char* text, std::size_t length, XML_Index at)
{
    if (at < 0 || (std::size_t) at >= length)
        return "a tag is not whole";

    const auto c = (unsigned char) text[at];

    // expat may stop inside a reference, past its '&'.
    for (auto i = at; i >= 0 && at - i < 12; --i)
    {
        if (text[i] == '&')
            return "an '&' begins no whole reference (an '&' of its own is written &amp;)";

        if (i < at && (text[i] == ';' || isXmlSpace (text[i]) || text[i] == '"' || text[i] == '\'' || text[i] == '<'))
            break;
    }

    if (c != '<' && c >= 0x20 && c < 0x80 && std::memchr (text, '<', (std::size_t) at) == nullptr)
        return "there is text before the first element";

    if (c == '&')
        return "an '&' begins no whole reference (an '&' of its own is written &amp;)";

    if (c == '<')
        return "a '<' begins no tag, or a tag is not whole (a '<' of its own is written &lt;)";

    if (c < 0x20 || c >= 0x80)
        return "there is a character that XML cannot hold, or a byte that is not UTF-8";

    return "a tag is not whole, or holds something a tag cannot (an attribute's value needs quotes)";
}

/** expat's error in words for people, with what the reader knows of where it stopped. */
juce::String describeError (XML_Error error, const std::vector<juce::String>& openNames)
{
    const auto innermost = openNames.empty() ? juce::String() : quotedName (openNames.back());

    switch (error)
    {
        case XML_ERROR_NO_ELEMENTS:
            return openNames.empty() ? "it holds no element" : "it is cut short: " + innermost + " is never closed";
        case XML_ERROR_UNCLOSED_TOKEN:
        case XML_ERROR_UNCLOSED_CDATA_SECTION:
            return "it is cut short in the middle of a tag";
        case XML_ERROR_PARTIAL_CHAR:
            return "it is cut short in the middle of a character";
        case XML_ERROR_TAG_MISMATCH:
            return innermost + " is closed by an end tag of another name";
        case XML_ERROR_DUPLICATE_ATTRIBUTE:
            return "an element holds one attribute twice";
        case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
            return "something follows the end of the outer element";
        case XML_ERROR_UNDEFINED_ENTITY:
            return "an '&' starts an entity that XML does not know (only &amp; &lt; &gt; &quot; &apos; and character "
                   "references such as &#233; are known)";
        case XML_ERROR_BAD_CHAR_REF:
            return "a character reference names a character that XML cannot hold";
        case XML_ERROR_SYNTAX:
            return "what stands there is not XML";
        case XML_ERROR_MISPLACED_XML_PI:
            return "an XML declaration (<?xml ...?>) stands somewhere other than at the very start";
        case XML_ERROR_XML_DECL:
            return "the XML declaration (<?xml ...?>) is not well formed";
        case XML_ERROR_UNKNOWN_ENCODING:
            return "it names an encoding this program does not read (it reads UTF-8 and UTF-16)";
        case XML_ERROR_INCORRECT_ENCODING:
            return "its text is not in the encoding it names";
        case XML_ERROR_UNBOUND_PREFIX:
            return "a name uses a prefix that is never declared";
        case XML_ERROR_NO_MEMORY:
            return "there was not enough memory to read it";
        default:
            break;
    }

    return "expat says: " + juce::String::fromUTF8 (XML_ErrorString (error));
}

/** Text in UTF-16 behind its byte-order mark, as UTF-8; false when it is not UTF-16
    (a byte left over, a surrogate without its partner). Windows editors save "Unicode"
    this way and keep the XML declaration's encoding="UTF-8" as it was, which expat
    would refuse as not matching: so the text is read as its mark says.
*/
bool utf16ToUtf8 (const unsigned char* bytes, std::size_t size, std::string& utf8)
{
    const bool littleEndian = bytes[0] == 0xFF;

    if (size % 2 != 0)
        return false;

    const auto unitAt = [&] (std::size_t i)
    { return (juce::uint32) (littleEndian ? bytes[i] | (bytes[i + 1] << 8) : (bytes[i] << 8) | bytes[i + 1]); };

    utf8.reserve (size * 3 / 2);

    for (std::size_t i = 2; i < size; i += 2)
    {
        auto c = unitAt (i);

        if (c >= 0xDC00 && c <= 0xDFFF)
            return false;

        if (c >= 0xD800 && c <= 0xDBFF)
        {
            if (i + 4 > size)
                return false;

            const auto low = unitAt (i + 2);

            if (low < 0xDC00 || low > 0xDFFF)
                return false;

            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }

        char encoded[4];
        const auto length = juce::CharPointer_UTF8::getBytesRequiredFor ((juce::juce_wchar) c);
        juce::CharPointer_UTF8 (encoded).write ((juce::juce_wchar) c);
        utf8.append (encoded, length);
    }

    return true;
}

struct FreeParser
{
    void operator() (XML_Parser parser) const { XML_ParserFree (parser); }
};
} // namespace

//==============================================================================
bool XmlReader::canHold (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isXmlCharacter (*p))
            return false;

    return true;
}

juce::String XmlReader::withOnlyCharactersXmlHolds (const juce::String& text)
{
    if (canHold (text))
        return text;

    juce::String result;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        result << juce::String::charToString (isXmlCharacter (*p) ? *p : (juce::juce_wchar) 0xFFFD);

    return result;
}

XmlReader::Result XmlReader::read (const void* data, std::size_t size, const Limits& limits)
{
    if (data == nullptr || size == 0)
        return { nullptr, "it is empty" };

    if (size > limits.maximumSize || size > (std::size_t) INT_MAX)
        return { nullptr, "it is longer than " + juce::String ((juce::int64) limits.maximumSize) + " bytes" };

    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto* text = static_cast<const char*> (data);
    auto length = size;
    std::string fromUtf16;
    const char* encoding = nullptr; // expat takes UTF-8, with a mark or without, and the declaration

    if (size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
    {
        if (! utf16ToUtf8 (bytes, size, fromUtf16))
            return { nullptr, "it begins with the mark of UTF-16, but is not UTF-16 text" };

        text = fromUtf16.data();
        length = fromUtf16.size();
        encoding = "UTF-8"; // named, so that it overrides the declaration's
    }

    std::unique_ptr<XML_ParserStruct, FreeParser> parser (XML_ParserCreate (encoding));

    if (parser == nullptr)
        return { nullptr, "there was not enough memory to read it" };

    TreeBuilder builder (parser.get(), limits);

    if (length > (std::size_t) INT_MAX || XML_Parse (parser.get(), text, (int) length, XML_TRUE) != XML_STATUS_OK)
    {
        if (builder.refusal.isNotEmpty())
            return { nullptr, builder.refusal };

        auto error = XML_GetErrorCode (parser.get());

        // A tag after the outer element has closed is not whole to expat: what matters is that it is there.
        if (error == XML_ERROR_INVALID_TOKEN && builder.root != nullptr && builder.openNames.empty())
            error = XML_ERROR_JUNK_AFTER_DOC_ELEMENT;

        const auto what = error == XML_ERROR_INVALID_TOKEN
                              ? describeInvalidToken (text, length, XML_GetCurrentByteIndex (parser.get()))
                              : describeError (error, builder.openNames);

        return { nullptr,
                 "on line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser.get())) + ", " + what };
    }

    if (builder.root == nullptr)
        return { nullptr, "it holds no element" };

    return { std::move (builder.root), {} };
}

XmlReader::Result XmlReader::readFile (const juce::File& file, const Limits& limits)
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
