// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "modules/kolt_ui/settings/SharedSettings.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

} // namespace
} // namespace kolt
