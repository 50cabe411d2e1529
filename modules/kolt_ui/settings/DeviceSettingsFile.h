// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "../../../link/KoltTypes.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace kolt
{

/**
    A file of the device's control values that a person keeps, to put them back
    on a device later: what QuorvanKoltCtl save writes and load reads.

    The file is versioned XML that a person can read and edit:
    @code
    <?xml version="1.0" encoding="UTF-8"?>

    <QuorvanKoltSettings version="1" device="QUORVAN/1" firmwareBuild="59391" saved="2026-12-17T22:00:00.000Z">
      <control id="0" name="Glitch amount" value="100"/>
      ...
    </QuorvanKoltSettings>
    @endcode

    Ids carry the meaning; a control's name is there for people, and may be left
    out. A name that is there must be the control's own (in any case, blanks around
    it aside): a file whose name and id disagree was most likely written by a
    person who meant the name, so it is refused with both named, not loaded into
    the control the id names. Values are decimal, in the control table's terms: "Global bypass" on is 1,
    whatever form it takes on the wire. A file may hold any of the 44 controls,
    each at most once, and at least one: a file written from a device holds all
    44, one made by hand may hold only those it means to set. device,
    firmwareBuild and saved say where and when the values were read; they are
    kept when present and never judged.

    A file comes from anywhere (an older or newer program, an editor, a damaged
    disk), so it is read only through XmlReader, which takes what editors save (a
    byte-order mark, UTF-16, comments, CR LF line ends) and refuses what is not
    well-formed XML, naming the line. The file is refused whole, with a reason
    for people, when anything in it is not as written here: a newer
    version, an element other than a control, an id the device does not have, a
    value that is no number or lies above the control's maximum, a name that is
    not the id's control, a control held twice or holding anything inside it, no
    control at all. Refused, the object is left as it was.

    A write replaces the file through FileReplacer: whole or not at all, a
    symbolic link kept, the file's permissions kept, a read-only file refused.

    Only juce_core and the control table are needed; nothing here throws.
*/
class DeviceSettingsFile
{
public:
    DeviceSettingsFile();
    ~DeviceSettingsFile();

    //==============================================================================
    /** Replaces this object's content with a file's; on failure the result says why,
        in a phrase for people ("it was written by a newer version of the format
        (version 2); this program reads version 1"), and the object is unchanged.
    */
    juce::Result read (const juce::File& file);

    /** Writes the content to a file, replacing it whole. Fails, writing nothing,
        when a value is not one the control can take, when there is no value at all,
        or when the file cannot be written; the result says why.
    */
    juce::Result write (const juce::File& file) const;

    /** Why a control cannot take a value: "Delay feedback (id 3): 70000 is not in 0 to 65535",
        or "control id 21 is not one of the device's controls". Empty when it can.
    */
    static juce::String problemWithValue (int id, juce::int64 value);

    /** "Delay feedback (id 3)", or "control id 21" for an id the table does not hold. */
    static juce::String describeControl (int id);

    //==============================================================================
    /** The controls' values, id to value, in the table's terms. */
    ControlMap values;

    /** The identity of the device the values were read from ("QUORVAN/1"); may be empty.
        Written with any character XML cannot hold as U+FFFD.
    */
    juce::String device;

    /** The firmware build that device reported; -1 when not known. */
    int firmwareBuild = -1;

    /** When the values were read from the device; Time() when not known. */
    juce::Time savedAt;

    //==============================================================================
    /** The version of the format this class writes, and the newest it reads. */
    static constexpr int currentVersion = 1;

    /** The root element's tag. */
    static constexpr const char* rootTag = "QuorvanKoltSettings";

    /** The tag of the element that holds one control. */
    static constexpr const char* controlTag = "control";

    /** 44 controls take about 2.5 KiB: anything far longer is not this file. */
    static constexpr std::size_t maximumFileSize = 64 * 1024;

    /** The file's elements nest two deep. */
    static constexpr int maximumNesting = 4;

private:
    JUCE_DECLARE_NON_COPYABLE (DeviceSettingsFile)
};

} // namespace kolt
