// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
// kolt_panel_scripted: the panel as it is installed, plus a test mode that drives its
// window from inside and a port list read from a fixture tree. Built for the panel's
// tests only; never installed.

#include "../PanelApplication.h"
#include "PanelScript.h"

namespace kolt::panel
{
namespace
{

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
                 "                      FOLDER/dev instead of the system's\n";
    }

    juce::String takeOwnOptions (juce::ArgumentList& list) override
    {
        juce::String error;
        const auto cwd = juce::File::getCurrentWorkingDirectory();

        if (auto folder = takeOptionValue (list, "--script", error))
            scriptFolder = cwd.getChildFile (*folder);

        if (auto folder = takeOptionValue (list, "--list-ports-under", error))
            portListRoot = cwd.getChildFile (*folder);

        return error;
    }

    PortWatcher::Lister makePortLister() override
    {
#if ! JUCE_WINDOWS
        if (portListRoot)
            return [root = *portListRoot]
            { return listSerialPorts (root.getChildFile ("sys"), root.getChildFile ("dev")); };
#endif
        return {};
    }

    void windowOpened (PanelWindow& panelWindow, const juce::String& port) override
    {
        if (! scriptFolder)
            return;

        script = std::make_unique<PanelScript> (panelWindow.getPanel(), panelWindow, port, *scriptFolder);
        script->start();
    }

    void windowClosing() override
    {
        script.reset();
    }

private:
    std::optional<juce::File> scriptFolder;
    std::optional<juce::File> portListRoot;
    std::unique_ptr<PanelScript> script;
};

} // namespace
} // namespace kolt::panel

START_JUCE_APPLICATION (kolt::panel::ScriptedPanelApplication)
