// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "../ports/DeviceFinder.h"
#include "../ports/PortWatcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace kolt
{

/** The strip along the top: which port, Find device, connect or disconnect, read
    all, and the link's status text as the link gives it.

    The port box offers the ports the system lists, following the machine as
    ports come and go, with the remembered port first; what Connect sends is
    always the name in the box, as chosen or typed (pseudo-terminals are never
    listed: their path is typed). Nothing is opened until the person asks:
    Find device probes the USB ports (or the port typed in the box) and shows
    what answered beside the names; a Connect pressed during a find waits until
    the find has let every port go. A failure is shown in the link's own words.
*/
class PortBar : public juce::Component
{
public:
    /** A bar whose port list comes from listSerialPorts(), or from another lister (a test's fixture tree). */
    explicit PortBar (PortWatcher::Lister lister = {});

    ~PortBar() override;

    /** The person asked to connect to a port: its name, as the box holds it. */
    std::function<void (const juce::String&)> onConnect;

    /** The person asked to disconnect, or to stop waiting for a device to come back. */
    std::function<void()> onDisconnect;

    /** The person asked to read all controls again. */
    std::function<void()> onReadAll;

    /** Puts a port name in the box, as if typed. */
    void setPortName (const juce::String& name);

    /** The port that Connect would open: the name in the box, trimmed. */
    juce::String getPortName() const;

    /** The remembered port, offered first in the list. */
    void setRememberedPort (const juce::String& port);

    /** Shows the link's state: whether it is up, whether a connection is under
        way, and its status text.
    */
    void showLinkState (bool connected, bool connecting, const juce::String& statusText);

    /** While the owner waits for a lost device to come back, the Connect button
        offers to stop that ("Disconnect").
    */
    void setWaitingForDevice (bool waiting);

    /** The port the owner's link holds or keeps trying, when the owner opened it
        by itself (a port saved with a plugin's session, say) rather than through
        this bar's Connect: Find device leaves it alone, as it does a port
        connected here. Empty when the owner holds none.
    */
    void setPortInUse (const juce::String& port);

    /** A second line under the status text, for what the owner does by itself; empty hides it. */
    void setNote (const juce::String& note);

    /** The height of the bar's row of buttons, as its owner chooses for its window's size. */
    void setRowHeight (int newRowHeight);

    /** The bar's height at a width: its row of buttons alone while the status text
        and the note fit beside the buttons, or a second row under it across the
        whole width when they do not, so that a long message (the busy text, a
        reconnect hint) is shown whole rather than cut off.
    */
    int getHeightFor (int width) const;

    /** Called when a new status text or note needs the bar to be laid out at
        another height: the owner sets its bounds again with getHeightFor().
    */
    std::function<void()> onHeightChanged;

    /** Gives the keyboard to the port box. */
    void focusPortBox();

    /** Starts Find device, as its button does. */
    void findDevice();

    /** Whether a Find device is under way: its ports are held until it ends. */
    bool isFinding() const noexcept { return finder.isFinding(); }

    /** The ports the system lists now. */
    const std::vector<PortInfo>& getListedPorts() const noexcept { return watcher.getPorts(); }

    /** Whether a name or alias is among the ports the system lists now. */
    bool isListed (const juce::String& nameOrAlias) const { return watcher.isListed (nameOrAlias); }

    /** The names the box offers, in order. */
    juce::StringArray getOfferedPorts() const;

    /** The text of each entry the box offers, as shown: the name, and what is known of it. */
    juce::StringArray getOfferedTexts() const;

    /** The status text as the bar shows it. */
    juce::String getShownStatus() const { return statusLabel.getText(); }

    /** The note under the status, as the bar shows it (such as that the panel waits for a port). */
    juce::String getShownNote() const { return noteLabel.getText(); }

    /** The Connect button, which reads Cancel while connecting and Disconnect while connected. */
    juce::Button& getConnectButton() noexcept { return connectButton; }

    /** The Read all button. */
    juce::Button& getReadAllButton() noexcept { return readAllButton; }

    /** The Find device button. */
    juce::Button& getFindButton() noexcept { return findButton; }

    /** The box that holds the port name and offers the listed ports. */
    juce::ComboBox& getPortBox() noexcept { return portBox; }

    /** @internal */
    void paint (juce::Graphics&) override;
    /** @internal */
    void resized() override;

private:
    struct Offer
    {
        juce::String name;
        juce::String about;
    };

    void connectPressed();
    void showPorts();
    void showFound (const std::vector<ProbeResult>& results);
    bool isPortBoxBeingEdited() const;
    float getFontHeight() const noexcept;
    bool textsFitBesideButtons (int width) const;
    void layOutButtons (juce::Rectangle<int>& row, float fontHeight);
    void checkHeight();

    juce::Label portLabel;
    juce::ComboBox portBox;
    juce::TextButton findButton { "Find device" };
    juce::TextButton connectButton { "Connect" };
    juce::TextButton readAllButton { "Read all" };
    juce::Label statusLabel;
    juce::Label noteLabel;

    std::vector<Offer> offers;
    juce::String rememberedPort;
    std::map<juce::String, juce::String> foundAbout; // port name -> what Find device found there
    juce::String portInUse;                          // the port handed to onConnect while the link is active
    juce::String connectAfterFind;                   // a Connect pressed during a find
    juce::String ownNote;                            // what this bar says about a find
    int rowHeight = 48;
    int laidOutWidth = 0;                            // the width whose height was last asked for or laid out
    bool textsBesideButtons = true;                  // as last laid out
    juce::String ownerNote;
    bool linkActive = false;
    bool linkWasUp = false;
    bool waitingForDevice = false;
    bool listPending = false;

    PortWatcher watcher;
    DeviceFinder finder;

    JUCE_DECLARE_NON_COPYABLE (PortBar)
};

} // namespace kolt
