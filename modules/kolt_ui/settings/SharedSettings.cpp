// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "SharedSettings.h"
#include "SafeXmlReader.h"

#if ! JUCE_WINDOWS
#include <cstdlib>
#include <sys/stat.h>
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

/** How many symbolic links in a row a set follows to the file it writes, as the system does. */
constexpr int maximumLinksFollowed = 32;

/** Whether something other than a regular file stands at the path (JUCE counts a FIFO or
    a device as a file).
*/
bool holdsSomethingElse (const juce::File& target)
{
#if JUCE_WINDOWS
    return target.exists() && ! target.existsAsFile();
#else
    struct stat info {};
    return ::stat (target.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode);
#endif
}

#if ! JUCE_WINDOWS
/** The file at a path as the system finds it: the folders on the way with every link and
    ".." resolved by the system, the last name kept as it is (it may be a link itself, or not
    there yet). The path as JUCE reads it, ".." taken away by name, where the folder does not
    exist.
*/
juce::File asTheSystemFinds (const juce::String& path)
{
    const auto slash = path.lastIndexOfChar ('/');
    const auto folder = slash <= 0 ? juce::String ("/") : path.substring (0, slash);

    struct FreeOnExit
    {
        char* path;
        ~FreeOnExit() { std::free (path); }
    } resolved { ::realpath (folder.toRawUTF8(), nullptr) };

    if (resolved.path == nullptr)
        return juce::File (path);

    return juce::File (juce::String::fromUTF8 (resolved.path)).getChildFile (path.substring (slash + 1));
}
#endif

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
    const juce::ScopedLock sl (lock);

    // Read without the lock between processes: a writer renames a whole new file into place.
    if (const auto values = load())
        return (*values)[portKey].trim();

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

    const auto notWritten = [this] (const juce::String& why)
    {
        lastProblem = "The settings file " + file.getFullPathName() + " could not be written (" + why
                      + "); the port was not remembered.";
        return false;
    };

    const auto target = getFileToWrite();

    if (target == juce::File())
        return notWritten ("its symbolic links lead nowhere");

    // Only a regular file is ever replaced: whatever else stands there (a FIFO, a device,
    // a folder) is someone's, not a settings file gone bad.
    if (holdsSomethingElse (target))
        return notWritten ("it is not a plain file");

    // Read again under the lock, so that whatever another program wrote meanwhile is
    // kept, each of its values as it stands. A file that cannot be read is replaced.
    auto loaded = SafeXmlReader::readFile (target, { maximumFileSize, maximumNesting });
    auto document = loaded.document != nullptr && loaded.document->hasTagName (rootTag)
                        ? std::move (loaded.document)
                        : std::make_unique<juce::XmlElement> (rootTag);

    auto* element = document->getChildByAttribute ("name", portKey);

    if (port.trim().isEmpty())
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
            element->setAttribute ("name", portKey);
        }

        element->setAttribute ("val", port.trim());
    }

    if (! target.getParentDirectory().createDirectory())
        return notWritten ("its folder cannot be made");

    // Written beside the file and renamed over it: a reader sees the old file or the new
    // one, never half of one, and a symbolic link at the settings path keeps leading here.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    if (! document->writeTo (temporary.getFile()))
        return notWritten ("its folder is not writable");

#if ! JUCE_WINDOWS
    // The new file takes the old one's permissions: a file someone keeps private stays so.
    struct stat old {};

    if (::stat (target.getFullPathName().toRawUTF8(), &old) == 0)
        ::chmod (temporary.getFile().getFullPathName().toRawUTF8(), old.st_mode & 07777);
#endif

    if (! temporary.overwriteTargetFileWithTemporary())
        return notWritten ("its folder is not writable");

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
    const auto result = SafeXmlReader::readFile (file, { maximumFileSize, maximumNesting });
    juce::StringPairArray values;

    if (SafeXmlReader::isMissing (result))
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

juce::File SharedSettings::getFileToWrite() const
{
    auto target = file;

    for (int hops = 0; target.isSymbolicLink(); ++hops)
    {
        if (hops == maximumLinksFollowed)
            return {};

#if JUCE_WINDOWS
        target = target.getLinkedTarget();
#else
        const auto link = target.getNativeLinkedTarget();

        if (link.isEmpty())
            return {};

        // The system reads ".." in a link from where the folders before it lead: when a folder
        // is reached through a link of its own, ".." leads up from where that link goes, not
        // back up the path as written (which is all juce::File knows).
        target = asTheSystemFinds (link.startsWithChar ('/') ? link
                                                             : target.getParentDirectory().getFullPathName() + "/" + link);
#endif
    }

    return target;
}

} // namespace kolt
