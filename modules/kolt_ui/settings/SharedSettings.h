// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace kolt
{

/**
    The settings that every program of this project shares on one machine: for
    now the remembered device, the port a person last connected to.

    They live in one file in XML, in the form of a juce::PropertiesFile: on Linux
    and the BSDs $XDG_CONFIG_HOME/QuorvanKolt/settings.xml, or
    ~/.config/QuorvanKolt/settings.xml when XDG_CONFIG_HOME is unset, empty or
    not an absolute path; on Windows QuorvanKolt\settings.xml in the user's
    application data folder (%APPDATA%); on macOS
    ~/Library/Application Support/QuorvanKolt/settings.xml.

    The panel and any number of plugin instances, in several processes, use the
    file at once. So nothing is kept in memory: every get reads the file afresh
    and every set reads, changes and writes it, all while holding a lock between
    processes (waited for at most lockTimeoutMs), and the new file is written
    beside the old one and renamed into place, so a reader never sees half a
    file. A missing file or folder reads as no settings; the folder is made on the
    first set. A file that cannot be read or parsed is ignored: the get returns
    nothing and getLastProblem() says why; the next set replaces it.

    Other programs and damaged disks can put anything at that path, and a plugin
    reads it on a host's thread, so the file is read only through XmlReader:
    only a regular file is opened, without ever waiting on it (a FIFO or a device
    there is refused), at most maximumFileSize bytes of it, nested at most
    maximumNesting deep, with no document type. What an editor saves (a
    byte-order mark, UTF-16, comments, CR LF line ends) is read as any XML
    reader reads it. A settings file that is a symbolic link stays one: a set
    writes the file the link leads to. Where something other than a regular file
    stands there, or the file is read-only, a set refuses with a message instead of
    replacing it (FileReplacer does the write).

    Every operation may be called from any thread; none throws.
*/
class SharedSettings
{
public:
    /** The settings in the shared file, at getDefaultFile(). */
    SharedSettings();

    /** The settings in another file (tests, a portable install). */
    explicit SharedSettings (const juce::File& file);

    ~SharedSettings();

    /** Where the shared file is, following XDG_CONFIG_HOME as it is now. */
    static juce::File getDefaultFile();

    /** The file this object reads and writes. */
    juce::File getFile() const { return file; }

    //==============================================================================
    /** The remembered port (a stable alias such as /dev/serial/by-id/..., or a
        name such as COM14), or empty when none is remembered or the file could not
        be read.
    */
    juce::String getPort();

    /** Remembers a port; an empty name forgets it. False, with getLastProblem()
        saying why, when the file could not be written, or when the name holds a
        character that XML cannot hold (a control character, U+FFFF), which no
        reader of the file could take back.
    */
    bool setPort (const juce::String& port);

    /** Another program's value by its key, or empty when there is none or the file
        could not be read. Every program keeps its values under keys of its own.
    */
    juce::String getValue (const juce::String& key);

    /** Sets a value (an empty one removes it), keeping every other value in the file
        as it stands. False, with getLastProblem() saying why, when the file could not
        be written; what names the value in that sentence ("the port").
    */
    bool setValue (const juce::String& key, const juce::String& value, const juce::String& what);

    /** Why the last get or set could not use the file, in a sentence for people
        that names the file; empty when it went well.
    */
    juce::String getLastProblem() const;

    //==============================================================================
    /** The key of the remembered port in the file. */
    static constexpr const char* portKey = "port";

    /** How long a get or set waits for another process to finish with the file. */
    static constexpr int lockTimeoutMs = 2000;

    /** The file holds a port or two: anything far longer is not this file. */
    static constexpr std::size_t maximumFileSize = 64 * 1024;

    /** The file's elements nest two deep; a few more are allowed for other programs' values. */
    static constexpr int maximumNesting = 16;

private:
    /** The file's values, name to value; nullopt when it could not be read, with the problem
        noted. A missing file is an empty set of values.
    */
    std::optional<juce::StringPairArray> load();

    const juce::File file;
    juce::InterProcessLock processLock;
    juce::CriticalSection lock;
    juce::String lastProblem;

    JUCE_DECLARE_NON_COPYABLE (SharedSettings)
};

} // namespace kolt
