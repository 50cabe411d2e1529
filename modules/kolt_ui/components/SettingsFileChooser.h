// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kolt
{

/** Asks a person for a device settings file (the XML of DeviceSettingsFile, which
    QuorvanKoltCtl saves and loads), to open or to save to: the Open and Save of
    the panel and of the plugin's editor.

    It shows JUCE's own chooser, not the desktop's, so that it looks the same on
    every system and in every host, and works where there is no desktop dialog.
    It starts in the folder of the file last chosen, else in the person's
    documents. A name to save to gets ".xml" when it has no such ending. The
    choice arrives on the message thread; a cancelled chooser calls nothing, and
    neither does one whose owner (and so this object) is gone.
*/
class SettingsFileChooser
{
public:
    SettingsFileChooser() = default;

    /** Called with the file the person chose, on the message thread. */
    using Chosen = std::function<void (const juce::File&)>;

    /** Asks for a file to open. */
    void chooseToOpen (const juce::String& title, Chosen onChosen);

    /** Asks for a file to save to; an existing file is replaced only once the person agrees. */
    void chooseToSave (const juce::String& title, Chosen onChosen);

    /** The file last chosen (or named with setLastFile), or File() before the first. */
    juce::File getLastFile() const { return lastFile; }

    /** Names the file the next chooser starts from, as if it had been chosen. */
    void setLastFile (const juce::File& file) { lastFile = file; }

    /** The files offered. */
    static constexpr const char* filePattern = "*.xml";

private:
    void launch (const juce::String& title, int flags, bool forSaving, Chosen onChosen);
    juce::File startLocation() const;

    std::unique_ptr<juce::FileChooser> chooser;
    juce::File lastFile;

    JUCE_DECLARE_NON_COPYABLE (SettingsFileChooser)
};

} // namespace kolt
