// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "SharedSettings.h"

#if ! JUCE_WINDOWS
#include <unistd.h>
#endif

namespace kolt
{

namespace
{
constexpr const char* settingsFolderName = "QuorvanKolt";
constexpr const char* settingsFileName = "settings";
constexpr const char* settingsSuffix = ".xml";

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = settingsFileName;
    options.folderName = settingsFolderName;
    options.filenameSuffix = settingsSuffix;
    options.osxLibrarySubFolder = "Application Support";
    options.storageFormat = juce::PropertiesFile::storeAsXML;

    // Saved only by setPort, inside the lock between processes: never from a timer.
    options.millisecondsBeforeSaving = -1;
    return options;
}

/** One lock per user and settings file: another user's lock never blocks ours. The
    user is told by number (getpwuid, behind SystemStats::getLogonName, is not safe
    to call from two threads at once); Windows names its locks per session anyway.
*/
juce::String processLockName (const juce::File& file)
{
    juce::String name ("QuorvanKolt-settings-");

#if ! JUCE_WINDOWS
    name << (juce::int64)::getuid() << "-";
#endif

    return name + juce::String::toHexString (file.getFullPathName().hashCode64());
}

/** The process's SharedSettings objects take turns: the lock between processes is
    an fcntl lock, which one process holds only once, however many objects ask.
*/
juce::CriticalSection& withinProcessLock()
{
    static juce::CriticalSection lock;
    return lock;
}
} // namespace

//==============================================================================
SharedSettings::SharedSettings()
    : SharedSettings (getDefaultFile())
{
}

SharedSettings::SharedSettings (const juce::File& settingsFile)
    : file (settingsFile)
    , processLock (processLockName (settingsFile))
{
}

SharedSettings::~SharedSettings() = default;

juce::File SharedSettings::getDefaultFile()
{
#if JUCE_LINUX || JUCE_BSD
    // As the XDG base directory rules say: a relative or empty XDG_CONFIG_HOME is ignored.
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto configFolder =
        juce::File::isAbsolutePath (configHome) ? juce::File (configHome) : juce::File ("~/.config");

    return configFolder.getChildFile (settingsFolderName)
        .getChildFile (juce::String (settingsFileName) + settingsSuffix);
#else
    return settingsOptions().getDefaultFile();
#endif
}

//==============================================================================
juce::String SharedSettings::getPort()
{
    const juce::ScopedLock sl (lock);

    // Read without the lock between processes: a writer renames a whole new file into place.
    if (auto settings = load())
        return settings->getValue (portKey).trim();

    return {};
}

bool SharedSettings::setPort (const juce::String& port)
{
    const juce::ScopedLock sl (lock);
    const juce::ScopedLock processTurn (withinProcessLock());

    if (! processLock.enter (lockTimeoutMs))
    {
        lastProblem = "The settings file " + file.getFullPathName() + " is busy in another program; the port "
                      + "was not remembered.";
        return false;
    }

    const struct ExitProcessLock
    {
        juce::InterProcessLock& held;
        ~ExitProcessLock() { held.exit(); }
    } exitProcessLock { processLock };

    // Read again under the lock, so that whatever another program wrote meanwhile is kept.
    // A file that cannot be parsed loads as no values and is replaced.
    juce::PropertiesFile settings (file, settingsOptions());

    if (port.trim().isEmpty())
        settings.removeValue (portKey);
    else
        settings.setValue (portKey, port.trim());

    if (! settings.save())
    {
        lastProblem =
            "The settings file " + file.getFullPathName() + " could not be written; the port was not " + "remembered.";
        return false;
    }

    lastProblem.clear();
    return true;
}

juce::String SharedSettings::getLastProblem() const
{
    const juce::ScopedLock sl (lock);
    return lastProblem;
}

//==============================================================================
std::unique_ptr<juce::PropertiesFile> SharedSettings::load()
{
    auto settings = std::make_unique<juce::PropertiesFile> (file, settingsOptions());

    if (! settings->isValidFile())
    {
        lastProblem = "The settings file " + file.getFullPathName() + " could not be read and is ignored.";
        return nullptr;
    }

    lastProblem.clear();
    return settings;
}

} // namespace kolt
