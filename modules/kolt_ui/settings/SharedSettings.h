// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace kolt
{

/**
    The settings that every program of this project shares on one machine: for
    now the remembered device, the port a person last connected to.

    They live in one juce::PropertiesFile in XML: on Linux and the BSDs
    $XDG_CONFIG_HOME/QuorvanKolt/settings.xml, or ~/.config/QuorvanKolt/settings.xml
    when XDG_CONFIG_HOME is unset, empty or not an absolute path; on Windows
    QuorvanKolt\settings.xml in the user's application data folder (%APPDATA%);
    on macOS ~/Library/Application Support/QuorvanKolt/settings.xml.

    The panel and any number of plugin instances, in several processes, use the
    file at once. So nothing is kept in memory: every get reads the file afresh
    and every set reads, changes and writes it, all while holding a lock between
    processes (waited for at most lockTimeoutMs), and JUCE writes the new file
    beside the old one and renames it into place, so a reader never sees half a
    file. A missing file or folder reads as no settings; the folder is made on the
    first set. A file that cannot be read or parsed is ignored: the get returns
    nothing and getLastProblem() says why; the next set replaces it.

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

    juce::File getFile() const { return file; }

    //==============================================================================
    /** The remembered port (a stable alias such as /dev/serial/by-id/..., or a
        name such as COM14), or empty when none is remembered or the file could not
        be read.
    */
    juce::String getPort();

    /** Remembers a port; an empty name forgets it. False, with getLastProblem()
        saying why, when the file could not be written.
    */
    bool setPort (const juce::String& port);

    /** Why the last get or set could not use the file, in a sentence for people
        that names the file; empty when it went well.
    */
    juce::String getLastProblem() const;

    //==============================================================================
    /** The key of the remembered port in the file. */
    static constexpr const char* portKey = "port";

    /** How long a get or set waits for another process to finish with the file. */
    static constexpr int lockTimeoutMs = 2000;

private:
    /** Loads the file into a PropertiesFile that never saves by itself; nullptr with the problem noted. */
    std::unique_ptr<juce::PropertiesFile> load();

    const juce::File file;
    juce::InterProcessLock processLock;
    juce::CriticalSection lock;
    juce::String lastProblem;

    JUCE_DECLARE_NON_COPYABLE (SharedSettings)
};

} // namespace kolt
