// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PanelApplication.h"

#include <iostream>

namespace kolt::panel
{

// Turns the command line into either a printed answer with an exit status or an open window, and
// takes that window down at the end. initialise() strips the options it knows out of one
// ArgumentList with the help of takeOptionValue(), so whatever is left over is an error, and the
// first error found is carried to a single place that prints it. shutdown() also runs after an
// early exit, when there is no window, and otherwise releases the window before the look and feel
// it draws with.
juce::String PanelApplication::getUsageText() const
{
    // The help below spells these sizes out as plain text, so changing a constant stops the build
    // here until the text is changed with it.
    static_assert (PanelWindow::defaultWidth == 1280 && PanelWindow::defaultHeight == 900
                       && PanelWindow::leastWidth == 760 && PanelWindow::leastHeight == 520
                       && PanelWindow::minimumWidth == 1040 && PanelWindow::minimumHeight == 560,
                   "the help names the window's sizes");

    return "Usage: QuorvanKoltPanel [options]\n"
           "\n"
           "A window onto a QUORVAN device: pick its port, connect, and watch and change\n"
           "its 44 controls and its loss and error counters.\n"
           "\n"
           "  --help              show this help and exit\n"
           "  --version           show the version and exit\n"
           "  --port NAME         put NAME in the port box instead of the remembered\n"
           "                      port (e.g. /dev/ttyACM0, COM14); Connect still opens it\n"
           "  --scale FACTOR      display scale, from 0.5 to 4 (e.g. 2 for 200 %)\n"
           "\n"
           "The window opens where it was last closed on the same display, or at\n"
           "1280 x 900, in both cases shrunk to fit the display's work area, never\n"
           "below 760 x 520; below 1040 x 560 the panel scrolls inside it.\n"
           "\n"
           "Keys: Ctrl+O opens a settings file (the format QuorvanKoltCtl saves and\n"
           "loads) and writes its values to the device, Ctrl+S saves the device's\n"
           "values to one, Ctrl+Z undoes the latest change, Ctrl+Shift+Z or Ctrl+Y\n"
           "redoes it.\n"
           "\n"
           "The port connected to is remembered in the settings file shared with the\n"
           "QuorvanKolt plugin: $XDG_CONFIG_HOME/QuorvanKolt/settings.xml (by default\n"
           "~/.config/QuorvanKolt/settings.xml), value \"port\"; the window's place on\n"
           "each display there too.\n";
}

std::optional<juce::String> PanelApplication::takeOptionValue (juce::ArgumentList& list, const char* option,
                                                               juce::String& error)
{
    const auto index = list.indexOfOption (option);

    if (index < 0)
        return std::nullopt;

    juce::String value;
    const auto& argument = list[index].text;

    if (argument.containsChar ('='))
    {
        value = argument.fromFirstOccurrenceOf ("=", false, false);
        list.arguments.remove (index);
    }
    else if (index + 1 < list.size() && ! list[index + 1].isOption())
    {
        // The next argument is the value only if it isn't an option itself: "--port --scale 2"
        // removes just "--port", which ends up without a value, and leaves "--scale 2" for its own
        // call.
        value = list[index + 1].text;
        list.arguments.removeRange (index, 2);
    }
    else
    {
        list.arguments.remove (index);
    }

    // An error from an earlier call is kept. "--port=" counts as having no value too, so an empty
    // string comes back only together with an error, while nullopt means that the option was
    // absent.
    if (value.isEmpty() && error.isEmpty())
        error = juce::String (option) + " needs a value";

    return value;
}

// Errors win over --help, and --help over --version. quit() only asks the message loop to end, so
// each early exit needs its own return to keep the window from being opened.
void PanelApplication::initialise (const juce::String&)
{
    juce::ArgumentList list (getApplicationName(), getCommandLineParameterArray());
    juce::String error;
    const auto help = list.removeOptionIfFound ("--help");
    const auto version = list.removeOptionIfFound ("--version");

    const auto port = takeOptionValue (list, "--port", error);
    std::optional<float> scale;

    if (auto text = takeOptionValue (list, "--scale", error); text && error.isEmpty())
    {
        const auto factor = text->getFloatValue();

        // getFloatValue() stops at the first character it can't read, so "2x" would pass as 2; the
        // check of the characters refuses it, and signs and exponents with it.
        if (! text->containsOnly ("0123456789.") || factor < 0.5f || factor > 4.0f)
            error = "--scale needs a number from 0.5 to 4, not '" + *text + "'";
        else
            scale = factor;
    }

    if (error.isEmpty())
        error = takeOwnOptions (list);

    if (error.isEmpty() && list.size() > 0)
        error = (list[0].isOption() ? "unknown option '" : "unexpected argument '") + list[0].text + "' (see --help)";

    if (error.isNotEmpty())
    {
        std::cerr << getApplicationName() << ": " << error << std::endl;
        setApplicationReturnValue (exitBadArguments);
        quit();
        return;
    }

    if (help)
    {
        std::cout << getUsageText();
        setApplicationReturnValue (exitOk);
        quit();
        return;
    }

    if (version)
    {
        std::cout << getApplicationName() << " " << kolt::versionString << std::endl;
        setApplicationReturnValue (exitOk);
        quit();
        return;
    }

    if (scale)
        juce::Desktop::getInstance().setGlobalScaleFactor (*scale);

    // Set before the window is made, so that its components find this look and feel from their
    // first layout on.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    window = std::make_unique<PanelWindow> (makePortLister());

    if (port && port->isNotEmpty())
        window->getPanel().getPortBar().setPortName (*port);

    windowOpened (*window, port.value_or (juce::String()));
}

void PanelApplication::shutdown()
{
    // Null when initialise() ended early. The placement has to be read, and the hook called, while
    // the window still exists.
    if (window != nullptr)
    {
        window->rememberPlacement();
        windowClosing();
    }

    window.reset();
    // JUCE's default must not keep pointing at the lookAndFeel member, which goes away with this
    // object.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    // The window is gone; a Find device still running lets its ports go before the process ends.
    DeviceFinder::waitForFindsToEnd (findEndTimeoutMs);
}

} // namespace kolt::panel
