// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace kolt::test
{

/** Makes a new, empty folder in the temporary folder, named from the prefix, and
    returns it (a File that does not exist when none could be made).

    The folder is created in one step (mkdtemp): test processes that ctest runs
    side by side never share one, as they could with getNonexistentChildFile(),
    which only picks a name that does not exist yet and leaves the creation to later.
*/
inline juce::File makeUniqueFolder (const juce::String& prefix)
{
    auto path = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + "XXXXXX")
                    .getFullPathName()
                    .toStdString();

    if (::mkdtemp (path.data()) == nullptr)
        return {};

    return juce::File (path);
}

} // namespace kolt::test
