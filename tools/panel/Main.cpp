// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
// QuorvanKoltPanel: a window onto a QUORVAN device. Every control by name with
// its value, the device's status live, and its loss and error counters over time.

#include "MainComponent.h"
#include "PanelScript.h"

#include <iostream>
#include <optional>

namespace kolt::panel
{

namespace
{
// Turns the command line into an Options value, then builds the panel's window from it or ends
// with an exit code. A command line that cannot be followed is reported on stderr and ends with 2,
// and a help request prints the usage text and ends with 0. Otherwise the display scale, the port
// lister, the window, the port name and the optional test script are set up in that order, since
// later steps need what the earlier ones made. At the end the script goes before the window it was
// given, and then running device searches are waited for.
constexpr int exitOk = 0;
constexpr int exitBadArguments = 2;

constexpr const char* usageText = "Usage: QuorvanKoltPanel [options]\n"
                                  "\n"
                                  "A window onto a QUORVAN device: pick its port, connect, and watch and change\n"
                                  "its 44 controls and its loss and error counters.\n"
                                  "\n"
                                  "  --help              show this help and exit\n"
                                  "  --port NAME         put NAME in the port box instead of the remembered\n"
                                  "                      port (e.g. /dev/ttyACM0, COM14); Connect still opens it\n"
                                  "  --scale FACTOR      display scale, from 0.5 to 4 (e.g. 2 for 200 %)\n"
                                  "  --script FOLDER     test mode: connect to --port (or the remembered port,\n"
                                  "                      after Find device), check what the window\n"
                                  "                      shows step by step, save screenshots in FOLDER, and\n"
                                  "                      exit 0 (passed) or 1; waits for the device to be\n"
                                  "                      stopped after printing \"ready to lose the device\"\n"
                                  "                      and for it to be back after \"ready for the device\n"
                                  "                      to come back\"\n"
                                  "  --list-ports-under FOLDER\n"
                                  "                      for tests: list the ports of the fixture tree\n"
                                  "                      FOLDER/sys and FOLDER/dev instead of the system's\n"
                                  "\n"
                                  "Keys: Ctrl+O opens a settings file (the format QuorvanKoltCtl saves and\n"
                                  "loads) and writes its values to the device, Ctrl+S saves the device's\n"
                                  "values to one, Ctrl+Z undoes the latest change, Ctrl+Shift+Z or Ctrl+Y\n"
                                  "redoes it.\n"
                                  "\n"
                                  "The port connected to is remembered in the settings file shared with the\n"
                                  "QuorvanKolt plugin: $XDG_CONFIG_HOME/QuorvanKolt/settings.xml (by default\n"
                                  "~/.config/QuorvanKolt/settings.xml), value \"port\".\n";

/** What the command line asked for, or why it cannot be followed. */
struct Options
{
    // Empty when --port was not given; the port box then keeps the remembered port that
    // MainComponent put there.
    juce::String port;
    std::optional<float> scale;
    std::optional<juce::File> scriptFolder;
    std::optional<juce::File> portListRoot;
    bool help = false;
    // Holds the first problem found. Later checks test that it is still empty before they write to
    // it.
    juce::String error;

    // Each recognised option is taken out of the list together with its value, so whatever is left
    // at the end is something the panel does not know.
    static Options parse (const juce::StringArray& arguments)
    {
        Options options;
        juce::ArgumentList list ("QuorvanKoltPanel", arguments);

        // Both "--option value" and "--option=value".
        const auto valueOf = [&] (const char* option) -> std::optional<juce::String>
        {
            const auto index = list.indexOfOption (option);

            if (index < 0)
                return std::nullopt;

            juce::String value;
            const auto& argument = list[index].text;

            if (argument.containsChar ('='))
            {
                // Splits at the first '=' only, so a value may contain further ones:
                // "--script=a=b" gives "a=b".
                value = argument.fromFirstOccurrenceOf ("=", false, false);
                list.arguments.remove (index);
            }
            else if (index + 1 < list.size() && ! list[index + 1].isOption())
            {
                // The next argument counts as the value only if it is not an option itself. In
                // "--port --scale 2" the port gets no value, which is an error, and --scale still
                // finds its 2.
                value = list[index + 1].text;
                list.arguments.removeRange (index, 2);
            }
            else
            {
                list.arguments.remove (index);
            }

            // An option without its value comes back as an empty string, not as nullopt, so
            // callers that must not use it have to look at the error too.
            if (value.isEmpty() && options.error.isEmpty())
                options.error = juce::String (option) + " needs a value";

            return value;
        };

        // Taken out before the options with values, so in "--port --help COM14" the port is COM14.
        options.help = list.removeOptionIfFound ("--help");

        if (auto port = valueOf ("--port"))
            options.port = *port;

        if (auto scale = valueOf ("--scale"); scale && options.error.isEmpty())
        {
            const auto factor = scale->getFloatValue();

            // getFloatValue reads the leading number and ignores the rest, so "2x" would pass as 2
            // without the character check. That check also rules out signs and exponents.
            if (! scale->containsOnly ("0123456789.") || factor < 0.5f || factor > 4.0f)
                options.error = "--scale needs a number from 0.5 to 4, not '" + *scale + "'";
            else
                options.scale = factor;
        }

        if (auto folder = valueOf ("--script"))
            options.scriptFolder = juce::File::getCurrentWorkingDirectory().getChildFile (*folder);

        if (auto folder = valueOf ("--list-ports-under"))
            options.portListRoot = juce::File::getCurrentWorkingDirectory().getChildFile (*folder);

        // An option given twice ends up here as well, because valueOf removes one occurrence:
        // "--port A --port B" is refused for its second --port.
        if (options.error.isEmpty() && list.size() > 0)
            options.error =
                (list[0].isOption() ? "unknown option '" : "unexpected argument '") + list[0].text + "' (see --help)";

        return options;
    }
};

//==============================================================================
/** The panel's window: resizable, with the panel filling it. */
class MainWindow : public juce::DocumentWindow
{
public:
    explicit MainWindow (PortWatcher::Lister lister)
        : DocumentWindow ("QuorvanKoltPanel",
                          juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (backgroundColourId),
                          allButtons)
    {
        // The window draws its own title bar, so that it looks the same on every desktop and in screenshots.
        setUsingNativeTitleBar (false);
        // The window owns the panel and deletes it. The false keeps the window from taking its
        // size from the panel, which has none yet; centreWithSize sets it below.
        setContentOwned (new MainComponent (std::move (lister)), false);

        // The panel's keys (Open, Save, Undo, Redo) wherever the focus is, and when nothing has it.
        addKeyListener (getPanel().getKeyMappings());
        setResizable (true, true);
        setResizeLimits (minimumWidth, minimumHeight, 10000, 10000);
        centreWithSize (defaultWidth, defaultHeight);
        setVisible (true);
    }

    // The cast holds because the constructor sets a MainComponent as the content and nothing here
    // replaces it.
    MainComponent& getPanel() { return *static_cast<MainComponent*> (getContentComponent()); }

    // Goes through the application, so the window is deleted later in shutdown() and not inside
    // its own callback.
    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

    static constexpr int defaultWidth = 1280, defaultHeight = 900;
    static constexpr int minimumWidth = ControlGrid::minimumWindowWidth, minimumHeight = 560;

private:
    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};

//==============================================================================
class PanelApplication : public juce::JUCEApplication
{
public:
    PanelApplication() = default;

    const juce::String getApplicationName() override { return "QuorvanKoltPanel"; }
    const juce::String getApplicationVersion() override { return JUCE_APPLICATION_VERSION_STRING; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        const auto options = Options::parse (getCommandLineParameterArray());

        // Errors are looked at before help, so "--help" beside an unknown option ends with
        // exitBadArguments.
        if (options.error.isNotEmpty())
        {
            std::cerr << "QuorvanKoltPanel: " << options.error << std::endl;
            setApplicationReturnValue (exitBadArguments);
            // quit() only asks the message loop to end, so the return is needed to keep a window
            // from being made. shutdown() then finds both pointers null, which reset() accepts.
            quit();
            return;
        }

        if (options.help)
        {
            std::cout << usageText;
            setApplicationReturnValue (exitOk);
            quit();
            return;
        }

        // Set before the window exists, so that its first layout already uses this scale.
        if (options.scale)
            juce::Desktop::getInstance().setGlobalScaleFactor (*options.scale);

        PortWatcher::Lister lister;

#if ! JUCE_WINDOWS
        if (options.portListRoot)
            lister = [root = *options.portListRoot]
            { return listSerialPorts (root.getChildFile ("sys"), root.getChildFile ("dev")); };
#endif

        window = std::make_unique<MainWindow> (std::move (lister));

        // Has to follow the window's construction, which fills the box with the remembered port;
        // this replaces it.
        if (options.port.isNotEmpty())
            window->getPanel().getPortBar().setPortName (options.port);

        if (options.scriptFolder)
        {
            script = std::make_unique<PanelScript> (window->getPanel(), *window, options.port, *options.scriptFolder);
            script->start();
        }
    }

    void shutdown() override
    {
        script.reset();
        window.reset();

        // The window is gone; a Find device still running lets its ports go before the process ends.
        DeviceFinder::waitForFindsToEnd (findEndTimeoutMs);
    }

    // Milliseconds allowed for the wait in shutdown(), so 4 seconds.
    static constexpr int findEndTimeoutMs = 4000;

    // Quits without a question. The window's close button ends up here too.
    void systemRequestedQuit() override
    {
        quit();
    }

private:
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<PanelScript> script;
};

} // namespace
} // namespace kolt::panel

START_JUCE_APPLICATION (kolt::panel::PanelApplication)
