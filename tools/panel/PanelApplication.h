// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "PanelLookAndFeel.h"
#include "PanelWindow.h"

#include <optional>

namespace kolt::panel
{

/** QuorvanKoltPanel as an application: reads the command line (--help, --port,
    --scale), opens the panel's window and, at the end, lets a Find device still
    running give its ports back before the process ends.

    The installed program is this class alone. The panel's tests build a program
    of their own on it, which adds options and drives the window through the
    protected hooks below; none of that is in the installed program or its help.
*/
class PanelApplication : public juce::JUCEApplication
{
public:
    PanelApplication() = default;

    const juce::String getApplicationName() override { return "QuorvanKoltPanel"; }
    const juce::String getApplicationVersion() override { return JUCE_APPLICATION_VERSION_STRING; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override;
    void shutdown() override;
    void systemRequestedQuit() override { quit(); }

    /** How long a Find device still running at the end has to let its ports go. */
    static constexpr int findEndTimeoutMs = 4000;

    static constexpr int exitOk = 0;
    static constexpr int exitBadArguments = 2;

protected:
    /** The help text. A program built on this class adds its own options to it. */
    virtual juce::String getUsageText() const;

    /** Takes the options of a program built on this class out of the command line
        before the panel reads the rest; returns what is wrong with them, or nothing.
    */
    virtual juce::String takeOwnOptions (juce::ArgumentList&) { return {}; }

    /** The lister of the ports the panel offers: empty for the system's own. */
    virtual PortWatcher::Lister makePortLister() { return {}; }

    /** Called once the window is open, with the port named by --port (or nothing). */
    virtual void windowOpened (PanelWindow&, const juce::String& /*port*/) {}

    /** Called before the window is closed at the end. */
    virtual void windowClosing() {}

    /** Takes "--option value" or "--option=value" out of the list: the value, or
        nothing when the option is absent. An option without a value sets error.
    */
    static std::optional<juce::String> takeOptionValue (juce::ArgumentList& list, const char* option,
                                                        juce::String& error);

private:
    PanelLookAndFeel lookAndFeel;
    std::unique_ptr<PanelWindow> window;

    JUCE_DECLARE_NON_COPYABLE (PanelApplication)
};

} // namespace kolt::panel
