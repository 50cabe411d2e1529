// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "modules/kolt_ui/settings/SharedSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace kolt
{
namespace
{

constexpr const char* byIdPort = "/dev/serial/by-id/usb-Quorvan_Kolt_stereo_effect_QK-42-if00";

/** Sets an environment variable (or unsets it, for nothing) for the life of the object. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameToSet, std::optional<juce::String> value)
        : name (nameToSet)
    {
        if (const auto* old = std::getenv (name))
            previous = juce::String (old);

        if (value)
            ::setenv (name, value->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        if (previous)
            ::setenv (name, previous->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<juce::String> previous;
};

class SharedSettingsTest : public ::testing::Test
{
protected:
    juce::TemporaryFile scratch { "kolt-settings" };
    juce::File folder = scratch.getFile();

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }
};

// Where the file is: XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
TEST_F (SharedSettingsTest, TheFileFollowsXdgConfigHome)
{
    const ScopedEnvironment home ("HOME", folder.getChildFile ("home").getFullPathName());

    {
        const ScopedEnvironment xdg ("XDG_CONFIG_HOME", folder.getChildFile ("config").getFullPathName());
        EXPECT_EQ (SharedSettings::getDefaultFile(), folder.getChildFile ("config/QuorvanKolt/settings.xml"));
    }

    const std::optional<juce::String> unsetOrIgnored[] = { std::nullopt, juce::String(),
                                                           juce::String ("relative/cfg") };

    for (const auto& value : unsetOrIgnored)
    {
        const ScopedEnvironment xdg ("XDG_CONFIG_HOME", value);
        EXPECT_EQ (SharedSettings::getDefaultFile(), folder.getChildFile ("home/.config/QuorvanKolt/settings.xml"))
            << "XDG_CONFIG_HOME " << (value ? value->quoted() : juce::String ("unset"));
    }
}

// No folder yet: nothing remembered and no complaint; the first set makes the folder,
// and another object (another program) reads the port back from the XML file.
TEST_F (SharedSettingsTest, AMissingFolderIsMadeOnTheFirstSet)
{
    const ScopedEnvironment home ("HOME", folder.getFullPathName());
    const ScopedEnvironment xdg ("XDG_CONFIG_HOME", std::nullopt);

    SharedSettings settings;
    EXPECT_EQ (settings.getFile(), folder.getChildFile (".config/QuorvanKolt/settings.xml"));
    EXPECT_EQ (settings.getPort(), juce::String());
    EXPECT_EQ (settings.getLastProblem(), juce::String());

    ASSERT_TRUE (settings.setPort (byIdPort)) << settings.getLastProblem();
    EXPECT_EQ (SharedSettings().getPort(), byIdPort);

    const auto xml = juce::parseXML (settings.getFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));
    ASSERT_NE (xml->getChildByAttribute ("name", "port"), nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("name", "port")->getStringAttribute ("val"), byIdPort);

    ASSERT_TRUE (settings.setPort ({}));
    EXPECT_EQ (SharedSettings().getPort(), juce::String());
}

// A file that is not settings is ignored with a message naming it, and the next set
// replaces it; a path that cannot be a file (a folder stands there) fails both ways
// with a message, and nothing throws.
TEST_F (SharedSettingsTest, ABrokenOrUnusableFileIsIgnoredWithAMessage)
{
    const auto file = folder.getChildFile ("settings.xml");
    const char* brokenContents[] = { "<<< not xml", "<PROPERTIES><VALUE name=\"port\" val=\"x\"", "\xff\xfe\x00garbage",
                                     "<OTHER><VALUE name=\"port\" val=\"/dev/ttyACM9\"/></OTHER>" };

    for (const auto* contents : brokenContents)
    {
        ASSERT_TRUE (file.replaceWithText (contents));

        SharedSettings settings (file);
        EXPECT_EQ (settings.getPort(), juce::String()) << contents;
        EXPECT_TRUE (settings.getLastProblem().contains (file.getFullPathName())) << contents;

        ASSERT_TRUE (settings.setPort (byIdPort)) << contents;
        EXPECT_EQ (SharedSettings (file).getPort(), byIdPort) << contents;
    }

    const auto blocked = folder.getChildFile ("blocked.xml");
    ASSERT_TRUE (blocked.createDirectory());

    SharedSettings settings (blocked);
    EXPECT_EQ (settings.getPort(), juce::String());
    EXPECT_TRUE (settings.getLastProblem().isNotEmpty());
    EXPECT_FALSE (settings.setPort (byIdPort));
    EXPECT_TRUE (settings.getLastProblem().contains (blocked.getFullPathName()));
}

// What another program keeps in the file stays when the port is set.
TEST_F (SharedSettingsTest, OtherValuesInTheFileAreKept)
{
    const auto file = folder.getChildFile ("settings.xml");
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"scale\" val=\"2\"/>"
                                       "<VALUE name=\"port\" val=\"/dev/ttyACM0\"/></PROPERTIES>"));

    SharedSettings settings (file);
    EXPECT_EQ (settings.getPort(), "/dev/ttyACM0");
    ASSERT_TRUE (settings.setPort (byIdPort));

    juce::PropertiesFile check (file, {});
    EXPECT_EQ (check.getValue ("scale"), "2");
    EXPECT_EQ (check.getValue ("port"), byIdPort);
}

// The file the panel and the plugin wrote before, and the same file as a person edits it,
// give the port they hold; a set keeps what the person added.
TEST_F (SharedSettingsTest, FilesWrittenBeforeAndEditedByPeopleAreRead)
{
    const auto written = juce::File (KOLT_UI_FIXTURES).getChildFile ("shared-settings.xml").loadFileAsString();
    const auto fixturePort = "/dev/serial/by-id/usb-QUORVAN_Kolt_0001-if00";
    const auto file = folder.getChildFile ("settings.xml");

    const auto edited = juce::String::charToString (0xFEFF)
                        + written.replace ("<VALUE", "<!-- the bench's device -->\n  <VALUE")
                              .replace ("</PROPERTIES>", "</PROPERTIES >")
                              .replace ("\n", "\r\n");

    for (const auto& text : { written, edited })
    {
        ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));

        SharedSettings settings (file);
        EXPECT_EQ (settings.getPort(), fixturePort) << settings.getLastProblem();
        EXPECT_EQ (settings.getLastProblem(), juce::String());
    }

    ASSERT_TRUE (SharedSettings (file).setPort (byIdPort));
    EXPECT_EQ (SharedSettings (file).getPort(), byIdPort);
}

// A name no XML can hold is refused where it is set, and the file keeps the port it had.
TEST_F (SharedSettingsTest, APortNameXmlCannotHoldIsRefused)
{
    const auto file = folder.getChildFile ("settings.xml");
    SharedSettings settings (file);
    ASSERT_TRUE (settings.setPort (byIdPort));

    for (const auto& name : { juce::String ("/dev/tty\x01USB0"), juce::String::charToString (0xFFFF) + "COM3" })
    {
        EXPECT_FALSE (settings.setPort (name));
        EXPECT_EQ (settings.getLastProblem(),
                   "The port name holds a character that the settings file cannot keep (a control character or "
                   "U+FFFF); the port was not remembered.");
        EXPECT_EQ (SharedSettings (file).getPort(), byIdPort);
    }
}

// A program's own values beside the port: each set keeps the others, an empty value
// removes its key.
TEST_F (SharedSettingsTest, ValuesOfTheirOwnKeepThePortAndEachOther)
{
    const auto file = folder.getChildFile ("settings.xml");
    SharedSettings settings (file);
    ASSERT_TRUE (settings.setPort (byIdPort));
    ASSERT_TRUE (settings.setValue ("panelWindow 0 0 1920 1080", "600 100 1000 700", "the window's place"));
    ASSERT_TRUE (settings.setValue ("panelDisplay", "panelWindow 0 0 1920 1080", "the window's display"));

    EXPECT_EQ (settings.getPort(), byIdPort);
    EXPECT_EQ (settings.getValue ("panelWindow 0 0 1920 1080"), "600 100 1000 700");

    ASSERT_TRUE (settings.setValue ("panelDisplay", {}, "the window's display"));
    EXPECT_EQ (settings.getValue ("panelDisplay"), "");
    EXPECT_FALSE (file.loadFileAsString().contains ("panelDisplay"));
    EXPECT_EQ (SharedSettings (file).getValue ("panelWindow 0 0 1920 1080"), "600 100 1000 700");
}

// Two processes, and two objects in each, set the port over and over while readers
// read: every read finds a whole file with one of the values written, and every set
// succeeds.
TEST_F (SharedSettingsTest, ProcessesAndThreadsShareTheFileSafely)
{
    const auto file = folder.getChildFile ("shared/settings.xml");
    const juce::String ports[] = { "/dev/serial/by-id/usb-a-if00", "/dev/serial/by-id/usb-b-if00",
                                   "/dev/serial/by-id/usb-c-if00" };
    constexpr int rounds = 150;

    ASSERT_TRUE (SharedSettings (file).setPort (ports[0]));

    const auto writer = [&] (const juce::String& port)
    {
        SharedSettings settings (file);
        int failures = 0;

        for (int i = 0; i < rounds; ++i)
            if (! settings.setPort (port))
                ++failures;

        return failures;
    };

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
        ::_exit (writer (ports[2]) == 0 ? 0 : 1);

    int threadFailures = 0;
    std::thread second ([&] { threadFailures = writer (ports[1]); });

    SharedSettings reader (file);
    int badReads = 0;

    for (int i = 0; i < rounds; ++i)
    {
        const auto port = reader.getPort();

        if (port != ports[0] && port != ports[1] && port != ports[2])
            ++badReads;
    }

    const auto mainFailures = writer (ports[0]);
    second.join();

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);

    EXPECT_EQ (badReads, 0) << reader.getLastProblem();
    EXPECT_EQ (mainFailures, 0);
    EXPECT_EQ (threadFailures, 0);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    EXPECT_TRUE (juce::parseXML (file) != nullptr);
}

/** Runs call on a thread with a small stack, as a host's worker thread may have, and
    gives back whether it returned within timeoutMs; ends the test program when it did not.
*/
bool runsOnASmallStack (std::function<void()> call, int timeoutMs)
{
    constexpr std::size_t smallStack = 128 * 1024;
    struct Job
    {
        std::function<void()> call;
        std::promise<void> done;
    };

    auto* job = new Job { std::move (call), {} };
    auto finished = job->done.get_future();

    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, smallStack);
    pthread_attr_setdetachstate (&attributes, PTHREAD_CREATE_DETACHED);

    pthread_t thread;
    const auto started = pthread_create (
        &thread, &attributes,
        [] (void* arg) -> void*
        {
            std::unique_ptr<Job> owned (static_cast<Job*> (arg));
            owned->call();
            owned->done.set_value();
            return nullptr;
        },
        job);
    pthread_attr_destroy (&attributes);

    if (started != 0)
    {
        delete job;
        return false;
    }

    if (finished.wait_for (std::chrono::milliseconds (timeoutMs)) == std::future_status::ready)
        return true;

    // The call still runs with references into the test's frame: the test cannot go on.
    std::fprintf (stderr, "A settings call did not return within %d ms: it blocks.\n", timeoutMs);
    std::_Exit (1);
}

// Damaged files that other programs or a failing disk can leave at the path: each is
// ignored with the message documented for a file that cannot be read, nothing crashes,
// and a set afterwards remembers the port.
TEST_F (SharedSettingsTest, DamagedFilesAreIgnoredWithoutHarm)
{
    const auto file = folder.getChildFile ("settings.xml");

    const auto repeated = [] (const std::string& text, int times)
    {
        std::string all;
        all.reserve (text.size() * (std::size_t) times);

        for (int i = 0; i < times; ++i)
            all += text;

        return all;
    };

    const struct
    {
        const char* what;
        std::string text;
        bool withinTheSizeLimit = true; // so that it is the nesting that must be refused
    } damaged[] = {
        { "300,000 elements deep", "<PROPERTIES>" + repeated ("<a>", 300000), false },
        // The XML declaration ends at its first "?>" whatever quotes it holds: a quote left
        // open there hides nothing that follows from the nesting limit.
        { "9,000 elements deep after a quote left open in the declaration",
          "<?xml version=\"?><PROPERTIES>" + repeated ("<a>", 9000) + "\"" + repeated ("</a>", 9000)
              + "</PROPERTIES>" },
        // The parser ends an element at an attribute whose value has no quotes, and reads
        // what follows as more elements: the quote after it opens no value.
        { "9,000 elements deep behind a value without quotes",
          "<PROPERTIES><VALUE name=port\"" + repeated ("<a>", 9000) + "\"/></PROPERTIES>" },
        { "broken entity references", std::string ("<v>\x01&&#x&v&#x&&#x0", 18) },
        { "an attribute twice", "<PROPERTIES><VALUE name=\"port\" val=\"/dev/ttyACM9\" val=\"x\"/></PROPERTIES>" },
    };

    for (const auto& text : damaged)
    {
        SCOPED_TRACE (text.what);
        if (text.withinTheSizeLimit)
        {
            ASSERT_LE (text.text.size(), SharedSettings::maximumFileSize);
        }

        ASSERT_TRUE (file.replaceWithData (text.text.data(), text.text.size()));

        juce::String port ("unread"), problem;
        ASSERT_TRUE (runsOnASmallStack (
            [&]
            {
                SharedSettings settings (file);
                port = settings.getPort();
                problem = settings.getLastProblem();
            },
            20000));

        EXPECT_EQ (port, juce::String());
        EXPECT_EQ (problem, "The settings file " + file.getFullPathName() + " could not be read and is ignored.");
    }

    ASSERT_TRUE (SharedSettings (file).setPort (byIdPort));
    EXPECT_EQ (SharedSettings (file).getPort(), byIdPort);
}

// A file of 300 MB (sparse: it takes no room on the disk) is refused by its size, not read
// whole: the process that reads it grows by far less than the file.
TEST_F (SharedSettingsTest, AHugeFileIsNotReadWhole)
{
    const auto file = folder.getChildFile ("settings.xml");
    constexpr long hugeSize = 300L * 1000 * 1000;
    constexpr long boundKiB = 64 * 1024; // 64 MiB of growth at most: a fifth of the file

    {
        std::ofstream out (file.getFullPathName().toStdString());
        out << "<PROPERTIES>";
    }
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), hugeSize), 0);

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        rusage before {};
        ::getrusage (RUSAGE_SELF, &before);
        SharedSettings settings (file);
        const bool ignored =
            settings.getPort().isEmpty() && settings.getLastProblem().contains ("could not be read and is ignored");
        rusage after {};
        ::getrusage (RUSAGE_SELF, &after);
        ::_exit (! ignored ? 1 : (after.ru_maxrss - before.ru_maxrss > boundKiB ? 2 : 0));
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_NE (WEXITSTATUS (status), 1) << "the huge file was not refused with the message";
    EXPECT_NE (WEXITSTATUS (status), 2) << "reading grew the process by more than " << boundKiB << " KiB";
}

// A settings file that is a symbolic link (kept in a dotfiles folder, say) stays one: a set
// writes the file it leads to, through a relative link and a chain of two.
TEST_F (SharedSettingsTest, ASymbolicLinkIsKept)
{
    const auto dotfiles = folder.getChildFile ("dotfiles");
    ASSERT_TRUE (dotfiles.createDirectory());
    const auto real = dotfiles.getChildFile ("quorvankolt.xml");
    ASSERT_TRUE (real.replaceWithText ("<PROPERTIES><VALUE name=\"scale\" val=\"2\"/></PROPERTIES>"));

    const auto middle = folder.getChildFile ("middle.xml");
    const auto file = folder.getChildFile ("config/QuorvanKolt/settings.xml");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_EQ (::symlink ("dotfiles/quorvankolt.xml", middle.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (middle.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);

    SharedSettings settings (file);
    ASSERT_TRUE (settings.setPort (byIdPort)) << settings.getLastProblem();

    EXPECT_TRUE (file.isSymbolicLink());
    EXPECT_TRUE (middle.isSymbolicLink());
    EXPECT_EQ (SharedSettings (file).getPort(), byIdPort);

    juce::PropertiesFile check (real, {});
    EXPECT_EQ (check.getValue ("port"), byIdPort);
    EXPECT_EQ (check.getValue ("scale"), "2");
}

// A relative link's ".." leads up from the folder that holds the link as the system finds
// it. Where the settings folder is itself a link (a dotfiles manager links folders as well
// as files), a set writes the file a get reads, not a file beside the folder's link.
TEST_F (SharedSettingsTest, ALinkPastALinkedFolderIsFollowedAsTheSystemDoes)
{
    const auto store = folder.getChildFile ("dotfiles/store");
    ASSERT_TRUE (store.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("dotfiles/QuorvanKolt").createDirectory());
    const auto real = store.getChildFile ("settings.xml");
    ASSERT_TRUE (real.replaceWithText ("<PROPERTIES><VALUE name=\"scale\" val=\"2\"/></PROPERTIES>"));

    const auto linkedFolder = folder.getChildFile ("config/QuorvanKolt");
    ASSERT_TRUE (linkedFolder.getParentDirectory().createDirectory());
    ASSERT_EQ (::symlink ("../dotfiles/QuorvanKolt", linkedFolder.getFullPathName().toRawUTF8()), 0);

    const auto file = linkedFolder.getChildFile ("settings.xml");
    ASSERT_EQ (::symlink ("../store/settings.xml", file.getFullPathName().toRawUTF8()), 0);

    SharedSettings settings (file);
    ASSERT_TRUE (settings.setPort (byIdPort)) << settings.getLastProblem();

    EXPECT_TRUE (file.isSymbolicLink());
    EXPECT_EQ (SharedSettings (file).getPort(), byIdPort);
    EXPECT_FALSE (folder.getChildFile ("config/store").exists()) << "a file was written beside the folder's link";

    juce::PropertiesFile check (real, {});
    EXPECT_EQ (check.getValue ("port"), byIdPort);
    EXPECT_EQ (check.getValue ("scale"), "2");

    // The same through an absolute link whose ".." passes the folder's link.
    ASSERT_TRUE (file.deleteFile());
    const auto absolute = linkedFolder.getFullPathName() + "/../store/settings.xml";
    ASSERT_EQ (::symlink (absolute.toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (settings.setPort ("/dev/ttyACM7")) << settings.getLastProblem();
    EXPECT_EQ (SharedSettings (file).getPort(), "/dev/ttyACM7");
    EXPECT_FALSE (folder.getChildFile ("config/store").exists()) << "a file was written beside the folder's link";
}

// A set replaces the file with a new one: it keeps the permissions the old one had, so a
// file someone made private (or shared) stays so, also where a link leads to it.
TEST_F (SharedSettingsTest, ASetKeepsTheFilesPermissions)
{
    const auto real = folder.getChildFile ("real.xml");
    const auto file = folder.getChildFile ("settings.xml");
    ASSERT_TRUE (real.replaceWithText ("<PROPERTIES/>"));
    ASSERT_EQ (::symlink ("real.xml", file.getFullPathName().toRawUTF8()), 0);

    for (const mode_t mode : { 0600, 0640, 0664 })
    {
        SCOPED_TRACE (mode);
        ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), mode), 0);

        SharedSettings settings (file);
        ASSERT_TRUE (settings.setPort (byIdPort)) << settings.getLastProblem();

        struct stat info
        {
        };
        ASSERT_EQ (::stat (real.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, mode);
    }
}

// A FIFO at the path: a get does not wait for a writer to appear, and neither get nor set
// takes it for a settings file; it stays where it is.
TEST_F (SharedSettingsTest, AFifoDoesNotBlock)
{
    const auto file = folder.getChildFile ("settings.xml");
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);

    juce::String port ("unread"), readProblem, writeProblem;
    bool written = true;

    // Generous for a loaded machine: a get that opened the FIFO for reading would wait for ever.
    ASSERT_TRUE (runsOnASmallStack (
        [&]
        {
            SharedSettings settings (file);
            port = settings.getPort();
            readProblem = settings.getLastProblem();
            written = settings.setPort (byIdPort);
            writeProblem = settings.getLastProblem();
        },
        20000))
        << "the settings file's FIFO blocked";

    EXPECT_EQ (port, juce::String());
    EXPECT_EQ (readProblem, "The settings file " + file.getFullPathName() + " could not be read and is ignored.");
    EXPECT_FALSE (written);
    EXPECT_TRUE (writeProblem.contains ("not a plain file")) << writeProblem;

    struct stat info
    {
    };
    ASSERT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
}

} // namespace
} // namespace kolt
