// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace kolt
{

/**
    Reads XML that comes from outside the program (a host's saved session, a
    settings file that other programs and damaged disks can touch) without
    handing JUCE's parser anything it cannot take safely.

    juce::XmlDocument trusts its input: it reads each level of nesting with a
    call of its own, follows entities defined in a document type into
    themselves, loops on a processing instruction left open, and reads past the
    end of its buffer on some broken entity references. So the text is checked
    first, in one pass that needs no stack of its own, and only text that passes
    every check reaches the parser:

    - at most Limits::maximumSize bytes;
    - UTF-8 as the standard has it, of characters XML allows (no NUL or other
      control character but tab, line feed and carriage return);
    - elements nested at most Limits::maximumNesting deep;
    - tags of a plain form only: names of ASCII letters, digits and "_-:.", and
      attributes as name="value" or name='value' (the parser reads an unquoted
      value as the end of its element and goes on, so that what it nests and
      what was counted would differ);
    - nothing starting with "<!" or "<?" after the XML declaration (no document
      type, comment, character data or processing instruction);
    - every '&' begins a whole reference: &amp; &lt; &gt; &quot; &apos;,
      `&#digits;` or `&#xhex;` naming a character XML allows;
    - the root element is closed at the end of the text (JUCE's parser forgives
      a missing end tag, so a text cut short would pass as whole).

    And once parsed, no element may name an attribute twice: that is not XML,
    and JUCE's parser would keep both, to be read as the first.

    readFile() opens only regular files, never waits on one (a FIFO or a device
    at the path is refused, not opened for long), and reads at most the size
    limit, whatever the file's length.

    Everything here only needs juce_core, may be called from any thread and never throws.
*/
class SafeXmlReader
{
public:
    /** What a text may be, at most. */
    struct Limits
    {
        std::size_t maximumSize = 64 * 1024; ///< bytes
        int maximumNesting = 16;             ///< elements inside one another, the root included
    };

    /** The parsed document, or why there is none. */
    struct Result
    {
        std::unique_ptr<juce::XmlElement> document; ///< nullptr when refused
        juce::String problem;                       ///< for people; empty when document is set
    };

    /** Checks the bytes and parses them when they pass. */
    static Result read (const void* data, std::size_t size, const Limits& limits);

    /** Reads a file of at most the size limit through read(). A missing file gives no
        document and the problem "missing"; see isMissing().
    */
    static Result readFile (const juce::File& file, const Limits& limits);

    /** Whether a readFile() result means that nothing stands at the path. */
    static bool isMissing (const Result& result)
    {
        return result.document == nullptr && result.problem == missingProblem;
    }

    //==============================================================================
    /** Why a text was refused, in a phrase for people. */
    static juce::String check (const char* bytes, std::size_t size, const Limits& limits);

    /** The problem of a readFile() result when nothing stands at the path. */
    static constexpr const char* missingProblem = "there is no such file";

    /** The problem of a text that is not XML of the plain form read here. */
    static constexpr const char* unreadableProblem = "it is not readable XML";

private:
    SafeXmlReader() = delete;
};

} // namespace kolt
