// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "SharedSettings.h"
#include "FileReplacer.h"
#include "XmlReader.h"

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

constexpr const char* rootTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";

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
    const auto fileName = juce::String (settingsFileName) + settingsSuffix;

#if JUCE_LINUX || JUCE_BSD
    // As the XDG base directory rules say: a relative or empty XDG_CONFIG_HOME is ignored.
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto configFolder =
        juce::File::isAbsolutePath (configHome) ? juce::File (configHome) : juce::File ("~/.config");

    return configFolder.getChildFile (settingsFolderName).getChildFile (fileName);
#elif JUCE_MAC
    return juce::File ("~/Library/Application Support").getChildFile (settingsFolderName).getChildFile (fileName);
#else
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (settingsFolderName)
        .getChildFile (fileName);
#endif
}

//==============================================================================
juce::String SharedSettings::getPort()
{
    return getValue (portKey).trim();
}

bool SharedSettings::setPort (const juce::String& port)
{
    if (! XmlReader::canHold (port))
    {
        const juce::ScopedLock sl (lock);
        lastProblem = "The port name holds a character that the settings file cannot keep (a control character "
                      "or U+FFFF); the port was not remembered.";
        return false;
    }

    return setValue (portKey, port.trim(), "the port");
}

juce::String SharedSettings::getValue (const juce::String& key)
{
    const juce::ScopedLock sl (lock);

    // Read without the lock between processes: a writer renames a whole new file into place.
    if (const auto values = load())
        return (*values)[key];

    return {};
}

bool SharedSettings::setValue (const juce::String& key, const juce::String& value, const juce::String& what)
{
    const juce::ScopedLock sl (lock);

    if (! (XmlReader::canHold (key) && XmlReader::canHold (value)))
    {
        lastProblem = "A character that the settings file cannot keep (a control character or U+FFFF); " + what
                      + " was not remembered.";
        return false;
    }

    const juce::ScopedLock processTurn (withinProcessLock());

    if (! processLock.enter (lockTimeoutMs))
    {
        lastProblem = "The settings file " + file.getFullPathName() + " is busy in another program; " + what
                      + " was not remembered.";
        return false;
    }

    const struct ExitProcessLock
    {
        juce::InterProcessLock& held;
        ~ExitProcessLock() { held.exit(); }
    } exitProcessLock { processLock };

    const auto notWritten = [this, &what] (const juce::String& why)
    {
        lastProblem = "The settings file " + file.getFullPathName() + " could not be written (" + why + "); " + what
                      + " was not remembered.";
        return false;
    };

    // A symbolic link at the settings path stays one: the file it leads to is written.
    const FileReplacer replacer (file);
    const auto target = replacer.getTarget();

    if (target == juce::File())
        return notWritten ("its symbolic links lead nowhere");

    // Read again under the lock, so that whatever another program wrote meanwhile is
    // kept, each of its values as it stands. A file that cannot be read is replaced.
    auto loaded = XmlReader::readFile (target, { maximumFileSize, maximumNesting });
    auto document = loaded.document != nullptr && loaded.document->hasTagName (rootTag)
                        ? std::move (loaded.document)
                        : std::make_unique<juce::XmlElement> (rootTag);

    auto* element = document->getChildByAttribute ("name", key);

    if (value.isEmpty())
    {
        if (element != nullptr)
            document->removeChildElement (element, true);
    }
    else
    {
        if (element == nullptr || ! element->hasTagName (valueTag))
        {
            if (element != nullptr)
                document->removeChildElement (element, true);

            element = document->createNewChildElement (valueTag);
            element->setAttribute ("name", key);
        }

        element->setAttribute ("val", value);
    }

    if (! target.getParentDirectory().createDirectory())
        return notWritten ("its folder cannot be made");

    // Replaced whole, or not at all: a reader sees the old file or the new one, never half
    // of one; a file that is not a plain one, or is read-only, is refused.
    if (const auto replaced = replacer.replaceWith (document->toString()); replaced.failed())
        return notWritten (replaced.getErrorMessage());

    lastProblem.clear();
    return true;
}

juce::String SharedSettings::getLastProblem() const
{
    const juce::ScopedLock sl (lock);
    return lastProblem;
}

//==============================================================================
std::optional<juce::StringPairArray> SharedSettings::load()
{
    const auto result = XmlReader::readFile (file, { maximumFileSize, maximumNesting });
    juce::StringPairArray values;

    if (XmlReader::isMissing (result))
    {
        lastProblem.clear();
        return values;
    }

    if (result.document == nullptr || ! result.document->hasTagName (rootTag))
    {
        lastProblem = "The settings file " + file.getFullPathName() + " could not be read and is ignored.";
        return std::nullopt;
    }

    for (const auto* element : result.document->getChildWithTagNameIterator (valueTag))
        values.set (element->getStringAttribute ("name"), element->getStringAttribute ("val"));

    lastProblem.clear();
    return values;
}

} // namespace kolt
