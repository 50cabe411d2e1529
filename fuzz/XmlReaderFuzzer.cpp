// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*  kolt_fuzz_xml_reader: the guarded XML reader that the plugin's state and the
    settings file share, on its own, with the settings file's limits.

    Input: the text itself. A run stops when a text is taken with a problem or
    refused without one, when a taken document nests deeper than the limit, or
    when a taken document does not read back as the same document once written.
*/

#include "fuzz/FuzzSupport.h"
#include "modules/kolt_ui/settings/XmlReader.h"

namespace
{
using kolt::fuzz::require;

/** How deep elements nest below and with this one. Text is held in child objects of
    its element, but it is no level of nesting: an element of the deepest level may
    hold text.
*/
int depthOf (const juce::XmlElement& element)
{
    int deepest = 0;

    for (const auto* child : element.getChildIterator())
        if (! child->isTextElement())
            deepest = juce::jmax (deepest, depthOf (*child));

    return deepest + 1;
}

/** The element as a reader sees it once JUCE's writer has written it. The writer
    puts a carriage return held in text (from "&#13;") into the text as it is, and a
    reader takes a raw carriage return, alone or before a line feed, as one line
    feed: JUCE's parser does so, as XML has every reader do. Values in attributes
    keep theirs, written as "&#13;".
*/
void asReadBack (juce::XmlElement& element)
{
    if (element.isTextElement())
    {
        element.setText (element.getText().replace ("\r\n", "\n").replace ("\r", "\n"));
        return;
    }

    for (auto* child : element.getChildIterator())
        asReadBack (*child);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Exact size, so that a read one byte past the end is seen.
    const auto input = kolt::fuzz::exactCopy (data, size);
    const kolt::XmlReader::Limits limits { 4096, 8 };

    const auto result = kolt::XmlReader::read (input.data(), input.size(), limits);

    if (result.document == nullptr)
    {
        require (result.problem.isNotEmpty());
        return 0;
    }

    require (result.problem.isEmpty());
    require (depthOf (*result.document) <= limits.maximumNesting);

    const auto written = result.document->toString (juce::XmlElement::TextFormat().withoutHeader());
    const auto again = kolt::XmlReader::read (written.toRawUTF8(), written.getNumBytesAsUTF8(),
                                                  { 1024 * 1024, limits.maximumNesting });
    juce::XmlElement expected (*result.document);
    asReadBack (expected);
    require (again.document != nullptr && again.document->isEquivalentTo (&expected, false));
    return 0;
}
