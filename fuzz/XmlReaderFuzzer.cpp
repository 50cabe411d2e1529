// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*  kolt_fuzz_xml_reader: the XML reader that the plugin's state and the settings
    files share (expat under limits of its own), on its own, with small limits.

    Input: the text itself. A run stops when a text is taken with a problem or
    refused without one, when a taken document nests deeper or holds more
    attributes in an element than the limits allow, or when a taken document
    does not read back as the same document once JUCE's writer has written it.
*/

#include "fuzz/FuzzSupport.h"
#include "modules/kolt_ui/settings/XmlReader.h"

#include <utility>
#include <vector>

namespace
{
using kolt::fuzz::require;

/** Whether elements nest at most `limit` deep and hold at most `attributes` attributes
    each. Text is held in child objects of its element, but it is no level of nesting.
*/
bool withinLimits (const juce::XmlElement& root, int limit, int attributes)
{
    std::vector<std::pair<const juce::XmlElement*, int>> toVisit { { &root, 1 } };

    while (! toVisit.empty())
    {
        const auto [element, depth] = toVisit.back();
        toVisit.pop_back();

        if (depth > limit || element->getNumAttributes() > attributes)
            return false;

        for (const auto* child : element->getChildIterator())
            if (! child->isTextElement())
                toVisit.emplace_back (child, depth + 1);
    }

    return true;
}

/** The element as a reader sees it once JUCE's writer has written it. The writer
    puts a carriage return held in text (from "&#13;") into the text as it is, and
    XML has every reader take a raw carriage return, alone or before a line feed,
    as one line feed. Values in attributes keep theirs, written as "&#13;".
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
    const kolt::XmlReader::Limits limits { 4096, 8, 8 };

    const auto result = kolt::XmlReader::read (input.data(), input.size(), limits);

    if (result.document == nullptr)
    {
        require (result.problem.isNotEmpty());
        return 0;
    }

    require (result.problem.isEmpty());
    require (withinLimits (*result.document, limits.maximumNesting, limits.maximumAttributes));

    // The writer's line breaks and indentation stand alone between elements, where a
    // reader drops them. (Its single-line form cannot write an element after text.)
    const auto written = result.document->toString (juce::XmlElement::TextFormat().withoutHeader());
    const auto again = kolt::XmlReader::read (written.toRawUTF8(), written.getNumBytesAsUTF8(),
                                              { 1024 * 1024, limits.maximumNesting, limits.maximumAttributes });
    juce::XmlElement expected (*result.document);
    asReadBack (expected);
    require (again.document != nullptr && again.document->isEquivalentTo (&expected, false));
    return 0;
}
