// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "SettingsFileChooser.h"

namespace kolt
{

// Asks for a file to open or save in an asynchronous dialog and hands the choice to a callback.
// Both public calls differ only in their flags and go through launch, which keeps the dialog alive
// in a member and remembers each chosen file as the next starting place.
void SettingsFileChooser::chooseToOpen (const juce::String& title, Chosen onChosen)
{
    launch (title, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles, false,
            std::move (onChosen));
}

void SettingsFileChooser::chooseToSave (const juce::String& title, Chosen onChosen)
{
    launch (title,
            juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                | juce::FileBrowserComponent::warnAboutOverwriting,
            true, std::move (onChosen));
}

void SettingsFileChooser::launch (const juce::String& title, int flags, bool forSaving, Chosen onChosen)
{
    // The previous chooser, if still open, goes with its dialog.
    chooser = std::make_unique<juce::FileChooser> (title, startLocation(), filePattern, false);

    // Returns at once; the callback runs later and uses this object's members.
    chooser->launchAsync (flags,
                          [this, forSaving, onChosen = std::move (onChosen)] (const juce::FileChooser& chosen)
                          {
                              auto file = chosen.getResult();

                              // A cancelled dialog gives an empty File: the callback is not called
                              // and the remembered file stays.
                              if (file == juce::File())
                                  return;

                              // When saving, "panel" and "panel.txt" both become "panel.xml"; a
                              // file to open keeps its name.
                              if (forSaving && ! file.hasFileExtension ("xml"))
                                  file = file.withFileExtension ("xml");

                              lastFile = file;

                              if (onChosen)
                                  onChosen (file);
                          });
}

juce::File SettingsFileChooser::startLocation() const
{
    if (lastFile != juce::File())
        return lastFile;

    // The home directory stands in where there is no documents directory.
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    return documents.isDirectory() ? documents : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

} // namespace kolt
