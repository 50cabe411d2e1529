// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace kolt
{

/**
    Reads XML that comes from outside the program (a host's saved session, a
    settings file that people edit and that other programs and damaged disks can
    touch) into a juce::XmlElement tree, with libexpat.

    expat reads without recursion and takes only well-formed XML. On top of it
    this reader holds every text to limits of its own, checked as expat reports
    each element, so that nothing harmful grows past them:

    - at most Limits::maximumSize bytes, in the encodings expat reads by itself
      (UTF-8, with or without a byte-order mark, and UTF-16 with its mark);
    - elements nested at most Limits::maximumNesting deep;
    - at most Limits::maximumAttributes attributes in one element;
    - no document type declaration, and so no entity declared by the text: only
      the five entities XML predefines and character references are taken.

    Comments and processing instructions are read past, and text that is white
    space alone (the indentation between elements) is left out of the tree, as
    JUCE's own parser leaves it out. Every other text becomes a text element.

    A refusal comes with a phrase for people that names the line and what was
    wrong there: "on line 4, <control> is closed by </controls>".

    readFile() opens only regular files, never waits on one (a FIFO or a device
    at the path is refused, not opened for long), and reads at most the size
    limit, whatever the file's length.

    Everything here needs only juce_core and expat, may be called from any thread
    and never throws.
*/
class XmlReader
{
public:
    /** What a text may be, at most. */
    struct Limits
    {
        std::size_t maximumSize = 64 * 1024; ///< bytes, in the encoding of the text
        int maximumNesting = 16;             ///< elements inside one another, the root included
        int maximumAttributes = 16;          ///< in one element
    };

    /** The parsed document, or why there is none. */
    struct Result
    {
        std::unique_ptr<juce::XmlElement> document; ///< nullptr when refused
        juce::String problem;                       ///< for people; empty when document is set
    };

    /** Parses the bytes, or says why they are refused. */
    static Result read (const void* data, std::size_t size, const Limits& limits);

    /** Reads a file of at most the size limit through read(). A missing file gives no
        document and the problem "there is no such file"; see isMissing().
    */
    static Result readFile (const juce::File& file, const Limits& limits);

    /** Whether a readFile() result means that nothing stands at the path. */
    static bool isMissing (const Result& result)
    {
        return result.document == nullptr && result.problem == missingProblem;
    }

    //==============================================================================
    /** Whether XML can hold every character of the text. XML has no form at all, not
        even a character reference, for NUL and the other control characters but tab,
        line feed and carriage return, nor for U+FFFE and U+FFFF: JUCE's writer puts
        them in as references that no reader takes.
    */
    static bool canHold (const juce::String& text);

    /** The text with every character that XML cannot hold replaced by U+FFFD. */
    static juce::String withOnlyCharactersXmlHolds (const juce::String& text);

    /** The problem given for a file that is not there, so that a caller can tell a missing
        file (often no error: nothing saved yet) from one that could not be read.
    */
    static constexpr const char* missingProblem = "there is no such file";

private:
    XmlReader() = delete;
};

} // namespace kolt
