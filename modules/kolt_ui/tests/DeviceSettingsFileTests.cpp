// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "modules/kolt_ui/settings/DeviceSettingsFile.h"

#include "controls/ControlTable.h"
#include "tests/support/UniqueFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kolt
{
namespace
{

class DeviceSettingsFileTest : public ::testing::Test
{
protected:
    void TearDown() override { folder.deleteRecursively(); }

    /** A file of the test's folder holding the text. */
    juce::File fileHolding (const juce::String& text, const char* name = "settings.xml")
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        return file;
    }

    /** Every control of the table, each with a value of its own within its range. */
    static ControlMap allControls()
    {
        ControlMap values;

        for (const auto& control : controlTable)
            values[control.id] = (control.id * 37 + 11) % (control.maximum + 1);

        return values;
    }

    const juce::File folder = test::makeUniqueFolder ("kolt-device-settings-");
};

TEST_F (DeviceSettingsFileTest, WhatIsWrittenReadsBackWholeAsAPersonCanReadIt)
{
    ASSERT_TRUE (folder.isDirectory());

    DeviceSettingsFile written;
    written.values = allControls();
    written.values[20] = 1;    // "Global bypass" on, in the table's terms
    written.values[88] = 8191; // a mask at its maximum
    written.values[0] = 65535; // a level at its maximum
    written.device = "QUORVAN/1";
    written.firmwareBuild = 59391;
    written.savedAt = juce::Time (2026, 11, 17, 22, 0, 0, 0, false);

    const auto file = folder.getChildFile ("bench.xml");
    ASSERT_TRUE (written.write (file).wasOk());

    DeviceSettingsFile read;
    const auto result = read.read (file);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (read.values, written.values);
    EXPECT_EQ (read.device, "QUORVAN/1");
    EXPECT_EQ (read.firmwareBuild, 59391);
    EXPECT_EQ (read.savedAt, written.savedAt);

    // One line a control, in the table's order, ids and names as the tools show them.
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    ASSERT_EQ (lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_EQ (lines[2], "<QuorvanKoltSettings version=\"1\" device=\"QUORVAN/1\" firmwareBuild=\"59391\" "
                         "saved=\"2026-12-17T22:00:00.000Z\">");
    EXPECT_EQ (lines[3], "  <control id=\"0\" name=\"Glitch amount\" value=\"65535\"/>");
    EXPECT_EQ (lines[3 + 34], "  <control id=\"20\" name=\"Global bypass\" value=\"1\"/>");
    EXPECT_EQ (lines[3 + 44], "</QuorvanKoltSettings>");
    EXPECT_FALSE (file.loadFileAsString().containsChar ('\r'));

    // Nothing else is left in the folder: the temporary file was renamed into place.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (DeviceSettingsFileTest, AFileMayHoldSomeControlsAndLeaveTheirNamesOut)
{
    const auto file = fileHolding ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<QuorvanKoltSettings version=\"1\">\n"
                                   "  <control id=\"3\" name=\" delay FEEDBACK \" value=\"4321\"/>\n"
                                   "  <control id=\"32\" value=\"63\"/>\n"
                                   "</QuorvanKoltSettings>\n");

    DeviceSettingsFile read;
    const auto result = read.read (file);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (read.values, (ControlMap { { 3, 4321 }, { 32, 63 } }));
    EXPECT_EQ (read.device, "");
    EXPECT_EQ (read.firmwareBuild, -1);
    EXPECT_EQ (read.savedAt, juce::Time());
}

//==============================================================================
struct RefusedCase
{
    const char* name;
    std::string text;
    std::string problem;
};

void PrintTo (const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

template<typename Case>
std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

class RefusedFile : public DeviceSettingsFileTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P (RefusedFile, IsRefusedWithItsReasonAndTheObjectKeepsWhatItHeld)
{
    const auto file = fileHolding (GetParam().text);

    DeviceSettingsFile settings;
    settings.values = { { 3, 7 } };
    settings.device = "kept";

    const auto result = settings.read (file);
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage().toStdString(), GetParam().problem);
    EXPECT_EQ (settings.values, (ControlMap { { 3, 7 } }));
    EXPECT_EQ (settings.device, "kept");
}

std::string inRoot (const std::string& attributes, const std::string& controls)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvanKoltSettings " + attributes + ">\n" + controls
           + "</QuorvanKoltSettings>\n";
}

const std::string oneControl = "  <control id=\"3\" value=\"4321\"/>\n";

INSTANTIATE_TEST_SUITE_P (
    DeviceSettingsFile, RefusedFile,
    ::testing::Values (
        RefusedCase { "NewerVersion", inRoot ("version=\"2\"", oneControl),
                      "it was written by a newer version of the format (version 2); this program reads version 1" },
        RefusedCase { "NoVersion", inRoot ("device=\"QUORVAN/1\"", oneControl), "it carries no valid version" },
        RefusedCase { "VersionZero", inRoot ("version=\"0\"", oneControl), "it carries no valid version" },
        RefusedCase { "VersionNotANumber", inRoot ("version=\"one\"", oneControl), "it carries no valid version" },
        RefusedCase { "ControlNotInTheTable", inRoot ("version=\"1\"", "  <control id=\"21\" value=\"1\"/>\n"),
                      "control id 21 is not one of the device's controls" },
        RefusedCase { "ControlWithoutId", inRoot ("version=\"1\"", "  <control value=\"1\"/>\n"),
                      "a control has no valid id (\"\")" },
        RefusedCase { "ValueAboveItsMaximum", inRoot ("version=\"1\"", "  <control id=\"3\" value=\"70000\"/>\n"),
                      "Delay feedback (id 3): 70000 is not in 0 to 65535" },
        RefusedCase { "BypassInItsWireForm", inRoot ("version=\"1\"", "  <control id=\"20\" value=\"65535\"/>\n"),
                      "Global bypass (id 20): 65535 is not in 0 to 1" },
        RefusedCase { "MaskAboveItsMaximum", inRoot ("version=\"1\"", "  <control id=\"32\" value=\"64\"/>\n"),
                      "Routes mask (id 32): 64 is not in 0 to 63" },
        RefusedCase { "NegativeValue", inRoot ("version=\"1\"", "  <control id=\"3\" value=\"-1\"/>\n"),
                      "Delay feedback (id 3): \"-1\" is not a number" },
        RefusedCase { "EmptyValue", inRoot ("version=\"1\"", "  <control id=\"3\" value=\"\"/>\n"),
                      "Delay feedback (id 3): \"\" is not a number" },
        RefusedCase { "ControlTwice", inRoot ("version=\"1\"", oneControl + oneControl),
                      "Delay feedback (id 3) is there twice" },
        RefusedCase { "NoControls", inRoot ("version=\"1\"", ""), "it holds no controls" },
        RefusedCase { "UnknownElement", inRoot ("version=\"1\"", oneControl + "  <preset/>\n"),
                      "it holds an unknown element, <preset>" },
        RefusedCase { "TextBesideTheControls", inRoot ("version=\"1\"", oneControl + "  loud\n"),
                      "it holds text outside the controls" },
        RefusedCase { "ElementInsideAControl",
                      inRoot ("version=\"1\"", "  <control id=\"3\" value=\"111\"><garbage/></control>\n"),
                      "Delay feedback (id 3) holds elements or text inside it" },
        RefusedCase { "TextInsideAControl",
                      inRoot ("version=\"1\"", "  <control id=\"3\" value=\"111\">some text</control>\n"),
                      "Delay feedback (id 3) holds elements or text inside it" },
        RefusedCase { "AttributesTwice",
                      inRoot ("version=\"1\"", "  <control id=\"3\" value=\"333\" id=\"10\" value=\"7\"/>\n"),
                      "it is damaged or not XML: on line 3, an element holds one attribute twice" },
        RefusedCase { "NameOfAnotherControl",
                      inRoot ("version=\"1\"", "  <control id=\"6\" name=\"Master\" value=\"1000\"/>\n"),
                      "control id 6 is Dry mix, but the file names it \"Master\"; make the id and the name agree" },
        RefusedCase {
            "ADocumentTypeExpandingEntities",
            "<?xml version=\"1.0\"?>\n<!DOCTYPE QuorvanKoltSettings [\n <!ENTITY a \"1111111111\">\n"
            " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n]>\n"
                + inRoot ("version=\"1\"", "  <control id=\"3\" name=\"&c;&c;&c;\" value=\"1\"/>\n"),
            "it is damaged or not XML: on line 2, it declares a document type (<!DOCTYPE QuorvanKoltSettings>), "
            "which this file may not have" },
        RefusedCase { "NestedDeep",
                      inRoot ("version=\"1\"", "  <control id=\"3\" value=\"1\"><a><b><c></c></b></a></control>\n"),
                      "it is damaged or not XML: on line 3, elements nest deeper than 4 levels" },
        RefusedCase { "ManyMegabytes", inRoot ("version=\"1\"", std::string (8 << 20, ' ') + oneControl),
                      "it is damaged or not XML: it is longer than 65536 bytes" },
        RefusedCase { "EndTagOfAnotherName", inRoot ("version=\"1\"", "  <control id=\"3\" value=\"1\"></Control>\n"),
                      "it is damaged or not XML: on line 3, <control> is closed by an end tag of another name" },
        RefusedCase { "UnescapedAmpersand",
                      inRoot ("version=\"1\"", "  <control id=\"3\" name=\"Delay & feedback\" value=\"1\"/>\n"),
                      "it is damaged or not XML: on line 3, an '&' begins no whole reference (an '&' of its own is "
                      "written &amp;)" },
        RefusedCase { "AnotherProgramsFile", "<PROPERTIES><VALUE name=\"port\" val=\"COM14\"/></PROPERTIES>\n",
                      "it is not a QuorvanKolt settings file (its outer element is <PROPERTIES>)" },
        RefusedCase { "CutShortInsideATag", inRoot ("version=\"1\"", oneControl).substr (0, 90),
                      "it is damaged or not XML: on line 3, it is cut short in the middle of a tag" },
        RefusedCase { "CutShortBetweenTags", inRoot ("version=\"1\"", oneControl).substr (0, 106),
                      "it is damaged or not XML: on line 4, it is cut short: <QuorvanKoltSettings> is never closed" },
        RefusedCase { "Empty", "", "it is damaged or not XML: it is empty" }),
    caseName<RefusedCase>);

//==============================================================================
/** The file QuorvanKoltCtl save wrote before the reader was expat's: Glitch amount 1000,
    Delay feedback 4321, Dry mix 777, Global bypass on, Routes mask 34, the rest as the
    simulated device starts.
*/
juce::String savedByCtl()
{
    return juce::File (KOLT_UI_FIXTURES).getChildFile ("device-settings-saved-by-ctl.xml").loadFileAsString();
}

struct SavedAsPeopleSaveIt
{
    const char* name;
    std::function<juce::MemoryBlock (const juce::String& text)> save;
};

void PrintTo (const SavedAsPeopleSaveIt& c, std::ostream* os)
{
    *os << c.name;
}

juce::MemoryBlock utf8 (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** The text in UTF-16 behind its mark, as Windows Notepad saves "Unicode" (little-endian)
    and "Unicode big endian"; the declaration still says UTF-8, as Notepad leaves it.
*/
juce::MemoryBlock utf16 (const juce::String& text, bool littleEndian)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    const auto write = [&] (juce::uint32 unit)
    {
        out.writeByte ((char) (littleEndian ? unit & 0xFF : unit >> 8));
        out.writeByte ((char) (littleEndian ? unit >> 8 : unit & 0xFF));
    };

    write (0xFEFF);

    for (auto p = text.toUTF16(); ! p.isEmpty(); ++p)
        write ((juce::uint32) *p);

    return bytes;
}

class SavedByAPerson : public DeviceSettingsFileTest, public ::testing::WithParamInterface<SavedAsPeopleSaveIt>
{
};

TEST_P (SavedByAPerson, LoadsWithTheValuesItWasSavedWith)
{
    const auto bytes = GetParam().save (savedByCtl());
    const auto file = folder.getChildFile ("edited.xml");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    DeviceSettingsFile read;
    const auto result = read.read (file);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    ASSERT_EQ (read.values.size(), numControls);
    EXPECT_EQ (read.values.at (0), 1000);
    EXPECT_EQ (read.values.at (3), 4321);
    EXPECT_EQ (read.values.at (6), 777);
    EXPECT_EQ (read.values.at (20), 1);
    EXPECT_EQ (read.values.at (32), 34);
    EXPECT_EQ (read.device, "QUORVAN/1");
    EXPECT_EQ (read.firmwareBuild, 59391);
    EXPECT_EQ (read.savedAt, juce::Time::fromISO8601 ("2026-12-18T11:24:22.286Z"));
}

INSTANTIATE_TEST_SUITE_P (
    DeviceSettingsFile, SavedByAPerson,
    ::testing::Values (
        SavedAsPeopleSaveIt { "AsTheProgramWroteIt", [] (const juce::String& text) { return utf8 (text); } },
        SavedAsPeopleSaveIt { "WithAByteOrderMark", [] (const juce::String& text)
                              { return utf8 (juce::String::charToString (0xFEFF) + text); } },
        SavedAsPeopleSaveIt {
            "WithACommentAndCarriageReturns",
            [] (const juce::String& text) {
                return utf8 (text.replace ("<control id=\"3\"", "<!-- feedback -->\n  <control id=\"3\"")
                                 .replace ("\n", "\r\n"));
            } },
        SavedAsPeopleSaveIt { "WithBlanksInsideTheTags",
                              [] (const juce::String& text)
                              {
                                  return utf8 (text.replace ("</QuorvanKoltSettings>", "</QuorvanKoltSettings >")
                                                   .replace ("\"/>", "\"\t/>")
                                                   .replace ("<control id=", "<control\n    id = "));
                              } },
        SavedAsPeopleSaveIt { "WithSingleQuotesAndCharacterReferences",
                              [] (const juce::String& text)
                              {
                                  return utf8 (text.replace ("value=\"1000\"", "value='&#49;&#x30;00'")
                                                   .replace ("Glitch amount", "&#71;litch&#x20;amount"));
                              } },
        SavedAsPeopleSaveIt { "InUtf16LittleEndian", [] (const juce::String& text) { return utf16 (text, true); } },
        SavedAsPeopleSaveIt { "InUtf16BigEndian", [] (const juce::String& text) { return utf16 (text, false); } },
        SavedAsPeopleSaveIt { "InUtf16WithCarriageReturnsSayingSo", [] (const juce::String& text)
                              { return utf16 (text.replace ("UTF-8", "UTF-16").replace ("\n", "\r\n"), true); } }),
    caseName<SavedAsPeopleSaveIt>);

TEST_F (DeviceSettingsFileTest, AMissingFileIsSaidToBeMissing)
{
    DeviceSettingsFile settings;
    const auto result = settings.read (folder.getChildFile ("none.xml"));
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "there is no such file");
}

//==============================================================================
TEST_F (DeviceSettingsFileTest, AWriteOfAValueNoControlTakesWritesNothingAndKeepsTheOldFile)
{
    const auto file = fileHolding ("the old file\n");

    for (const auto& [values, problem] : std::vector<std::pair<ControlMap, std::string>> {
             { { { 3, 1 }, { 20, 65535 } }, "Global bypass (id 20): 65535 is not in 0 to 1" },
             { { { 21, 0 } }, "control id 21 is not one of the device's controls" },
             { {}, "there are no values to write" } })
    {
        SCOPED_TRACE (problem);
        DeviceSettingsFile settings;
        settings.values = values;

        const auto result = settings.write (file);
        EXPECT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage().toStdString(), problem);
        EXPECT_EQ (file.loadFileAsString(), "the old file\n");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

// A symbolic link stays one, leading to the file written, and the file keeps its permissions.
TEST_F (DeviceSettingsFileTest, AWriteKeepsTheLinkAndThePermissionsAPersonGaveTheFile)
{
    const auto real = fileHolding ("the old file\n", "real.xml");
    const auto link = folder.getChildFile ("bench.xml");
    ASSERT_EQ (::symlink ("real.xml", link.getFullPathName().toRawUTF8()), 0);

    for (const mode_t mode : { 0600, 0640 })
    {
        SCOPED_TRACE (mode);
        ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), mode), 0);

        DeviceSettingsFile settings;
        settings.values = allControls();
        const auto result = settings.write (link);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_TRUE (real.loadFileAsString().startsWith ("<?xml"));

        struct stat info
        {
        };
        ASSERT_EQ (::stat (real.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, mode);
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    }
}

//==============================================================================
/** Lowers the file size limit of this process for a scope, with the signal that the limit
    raises ignored (as `trap '' XFSZ; ulimit -f` does): a write past it is cut short.
*/
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &before);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        auto limited = before;
        limited.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &before);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit before {};
    void (*previousHandler) (int) = nullptr;
};

struct RefusedWriteCase
{
    const char* name;
    std::function<juce::File (const juce::File& folder)> prepare; // makes what is there; the path written, or
                                                                  // File() where the case cannot be made
    std::string problem;
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

void PrintTo (const RefusedWriteCase& c, std::ostream* os)
{
    *os << c.name;
}

/** Every file and folder under a folder, with its kind, permissions and content. */
std::vector<std::string> everythingUnder (const juce::File& folder)
{
    std::vector<std::string> found;

    for (const auto& entry : juce::RangedDirectoryIterator (
             folder, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
    {
        const auto& file = entry.getFile();
        struct stat info
        {
        };
        ::lstat (file.getFullPathName().toRawUTF8(), &info);
        found.push_back (file.getFullPathName().toStdString() + " " + std::to_string (info.st_mode) + " "
                         + (S_ISREG (info.st_mode) ? file.loadFileAsString().toStdString() : std::string()));
    }

    std::sort (found.begin(), found.end());
    return found;
}

class RefusedWrite : public DeviceSettingsFileTest, public ::testing::WithParamInterface<RefusedWriteCase>
{
};

// The write fails with its reason, and whatever stood in the folder stands as it was, with
// no temporary file left behind (hidden ones too: the folder's count is checked whole).
TEST_P (RefusedWrite, SaysWhyAndLeavesEverythingAsItWas)
{
    const auto& c = GetParam();
    const auto target = c.prepare (folder);

    if (target == juce::File())
        GTEST_SKIP() << "only a user other than root is kept out of a folder";

    const auto before = everythingUnder (folder);
    const auto count = folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories);

    DeviceSettingsFile settings;
    settings.values = allControls();

    const auto result = [&]
    {
        FileSizeLimit limit (c.fileSizeLimit);
        return settings.write (target);
    }();

    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage().toStdString(), c.problem);
    EXPECT_EQ (everythingUnder (folder), before);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), count);
    folder.getChildFile ("read-only").setReadOnly (false);
}

INSTANTIATE_TEST_SUITE_P (
    DeviceSettingsFile, RefusedWrite,
    ::testing::Values (
        // About 2.5 KiB are written: the system takes the first KiB and refuses the rest.
        RefusedWriteCase { "CutShortByAFileSizeLimit",
                           [] (const juce::File& folder)
                           {
                               const auto file = folder.getChildFile ("bench.xml");
                               file.replaceWithText ("the old file\n");
                               return file;
                           },
                           "it could not be written whole (the disk took only part of it)", 1024 },
        RefusedWriteCase { "ReadOnly",
                           [] (const juce::File& folder)
                           {
                               const auto file = folder.getChildFile ("bench.xml");
                               file.replaceWithText ("the old file\n");
                               ::chmod (file.getFullPathName().toRawUTF8(), 0444);
                               return file;
                           },
                           "it is read-only" },
        RefusedWriteCase { "ReadOnlyBehindALink",
                           [] (const juce::File& folder)
                           {
                               const auto file = folder.getChildFile ("real.xml");
                               file.replaceWithText ("the old file\n");
                               ::chmod (file.getFullPathName().toRawUTF8(), 0400);
                               ::symlink ("real.xml", folder.getChildFile ("bench.xml").getFullPathName().toRawUTF8());
                               return folder.getChildFile ("bench.xml");
                           },
                           "it is read-only" },
        RefusedWriteCase { "NoSuchFolder",
                           [] (const juce::File& folder) { return folder.getChildFile ("nodir/bench.xml"); },
                           "its folder does not exist" },
        RefusedWriteCase { "AFolder", [] (const juce::File& folder) { return folder; }, "it is a folder" },
        RefusedWriteCase { "AFifo",
                           [] (const juce::File& folder)
                           {
                               const auto file = folder.getChildFile ("bench.xml");
                               ::mkfifo (file.getFullPathName().toRawUTF8(), 0600);
                               return file;
                           },
                           "it is not a plain file" },
        RefusedWriteCase { "ALinkLeadingRoundInACircle",
                           [] (const juce::File& folder)
                           {
                               const auto file = folder.getChildFile ("bench.xml");
                               ::symlink ("bench.xml", file.getFullPathName().toRawUTF8());
                               return file;
                           },
                           "its symbolic links lead nowhere" },
        // Root may write anywhere: the folder that refuses is one only for other users.
        RefusedWriteCase { "FolderNotWritable",
                           [] (const juce::File& folder)
                           {
                               const auto readOnly = folder.getChildFile ("read-only");
                               readOnly.createDirectory();
                               readOnly.setReadOnly (true);
                               return ::geteuid() == 0 ? juce::File() : readOnly.getChildFile ("bench.xml");
                           },
                           "its folder is not writable" }),
    caseName<RefusedWriteCase>);

} // namespace
} // namespace kolt
