// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
// kolt_panel_scripted: the panel as it is installed, plus a test mode that drives its
// window from inside and a port list read from a fixture tree. Built for the panel's
// tests only; never installed.

#include "../PanelApplication.h"
#include "PanelScript.h"

#include <iostream>

namespace kolt::panel
{
namespace
{

// Extends the panel application with command-line options for tests, kept as optionals that stay
// unset unless their option was given. takeOwnOptions fills them, and makePortLister and
// windowOpened read them, so the options have to be parsed before a lister is made or a window
// opens. windowOpened then begins a placement report run by message-thread timers, a script on its
// own thread, or both, and windowClosing ends the script.
class ScriptedPanelApplication : public PanelApplication
{
public:
    ScriptedPanelApplication() = default;

protected:
    juce::String getUsageText() const override
    {
        return PanelApplication::getUsageText()
               + "\n"
                 "Test options (this test build only):\n"
                 "  --script FOLDER     connect to --port (or the remembered port, after\n"
                 "                      Find device), check what the window shows step by\n"
                 "                      step, save screenshots in FOLDER, and exit 0 (passed)\n"
                 "                      or 1; waits for the device to be stopped after\n"
                 "                      printing \"ready to lose the device\" and for it to be\n"
                 "                      back after \"ready for the device to come back\"\n"
                 "  --list-ports-under FOLDER\n"
                 "                      list the ports of the fixture tree FOLDER/sys and\n"
                 "                      FOLDER/dev instead of the system's\n"
                 "  --report-placement SECONDS\n"
                 "                      once the window shows, print its display's area and\n"
                 "                      work area and, on the screen, the window's, the port\n"
                 "                      box's and Connect's bounds (x y width height), then\n"
                 "                      quit after SECONDS, remembering the window's place\n"
                 "  --move-window \"X Y WIDTH HEIGHT\"\n"
                 "                      with --report-placement: move the window there first\n";
    }

    // The calls share one error text, which is also the result. The two value checks below run
    // only while it is empty, so they don't replace an earlier message.
    juce::String takeOwnOptions (juce::ArgumentList& list) override
    {
        juce::String error;
        // getChildFile keeps an absolute path as it is: from /tmp/run, "shots" becomes
        // /tmp/run/shots, while /var/shots stays /var/shots.
        const auto cwd = juce::File::getCurrentWorkingDirectory();

        if (auto folder = takeOptionValue (list, "--script", error))
            scriptFolder = cwd.getChildFile (*folder);

        if (auto folder = takeOptionValue (list, "--list-ports-under", error))
            portListRoot = cwd.getChildFile (*folder);

        if (auto seconds = takeOptionValue (list, "--report-placement", error); seconds && error.isEmpty())
        {
            // Both tests are needed: "-5" and "1.5" fail the first, while "0" and an empty text
            // pass it and are caught by the second, since both read as 0.
            if (! seconds->containsOnly ("0123456789") || seconds->getIntValue() < 1)
                error = "--report-placement needs a whole number of seconds, not '" + *seconds + "'";
            else
                reportSeconds = seconds->getIntValue();
        }

        if (auto bounds = takeOptionValue (list, "--move-window", error); bounds && error.isEmpty())
        {
            moveTo = juce::Rectangle<int>::fromString (*bounds);

            // Missing numbers read as 0, so "10 20 800" gives a height of 0 and is refused here,
            // as is a negative size.
            if (moveTo->isEmpty())
                error = "--move-window needs \"X Y WIDTH HEIGHT\", not '" + *bounds + "'";
        }

        return error;
    }

    PortWatcher::Lister makePortLister() override
    {
#if ! JUCE_WINDOWS
        // The lambda holds its own copy of the folder, so it stays valid whenever and on whichever
        // thread it is called.
        if (portListRoot)
            return [root = *portListRoot]
            { return listSerialPorts (root.getChildFile ("sys"), root.getChildFile ("dev")); };
#endif
        return {};
    }

    void windowOpened (PanelWindow& panelWindow, const juce::String& port) override
    {
        if (reportSeconds)
            reportPlacement (panelWindow);

        if (! scriptFolder)
            return;

        // The script is stored before its thread starts, so windowClosing can end it from then on.
        script = std::make_unique<PanelScript> (panelWindow.getPanel(), panelWindow, port, *scriptFolder);
        script->start();
    }

    // The script keeps plain references to the panel and the window, so it must be gone before
    // they are. Without a script the reset does nothing.
    void windowClosing() override
    {
        script.reset();
    }

private:
    /** Prints where the window and the controls a person reaches first are, as soon as it shows. */
    void reportPlacement (PanelWindow& panelWindow)
    {
        if (moveTo)
            panelWindow.setBounds (*moveTo);

        // The window may be closed during the delay; the safe pointer then turns null and the
        // report is dropped.
        juce::Component::SafePointer<PanelWindow> safeWindow (&panelWindow);
        juce::Timer::callAfterDelay (
            reportDelayMs,
            [safeWindow, seconds = *reportSeconds]
            {
                if (safeWindow == nullptr)
                    return;

                auto& bar = safeWindow->getPanel().getPortBar();
                const auto* display =
                    juce::Desktop::getInstance().getDisplays().getDisplayForRect (safeWindow->getBounds());

                if (display != nullptr)
                    std::cout << "display " << display->totalArea.toString() << "\nwork area "
                              << display->userArea.toString() << "\n";

                // endl flushes, so a program reading through a pipe gets the whole report now and
                // not only at exit.
                std::cout << "window " << safeWindow->getScreenBounds().toString() << "\nport box "
                          << bar.getPortBox().getScreenBounds().toString() << "\nconnect "
                          << bar.getConnectButton().getScreenBounds().toString() << std::endl;

                // Counted from the report, not from the opening: with 5 seconds the quit is
                // requested about 6 seconds after windowOpened.
                juce::Timer::callAfterDelay (seconds * 1000,
                                             [] { juce::JUCEApplication::getInstance()->systemRequestedQuit(); });
            });
    }

    /** Time for the window to be shown and laid out before it is reported. */
    static constexpr int reportDelayMs = 1000;

    std::optional<int> reportSeconds;
    // Read only by reportPlacement, so it has no effect unless reportSeconds is set too.
    std::optional<juce::Rectangle<int>> moveTo;
    std::optional<juce::File> scriptFolder;
    std::optional<juce::File> portListRoot;
    std::unique_ptr<PanelScript> script;
};

} // namespace
} // namespace kolt::panel

START_JUCE_APPLICATION (kolt::panel::ScriptedPanelApplication)
