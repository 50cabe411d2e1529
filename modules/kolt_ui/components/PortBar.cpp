// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PortBar.h"

namespace kolt
{

namespace
{
const juce::Colour failureColour { 0xffff6b5e };
const juce::Colour connectedColour { 0xff7bd88f };

bool isFailureText (const juce::String& text, bool connected, bool connecting)
{
    return ! connected && ! connecting && text != "Disconnected";
}
} // namespace

PortBar::PortBar()
{
    setTitle ("Port");
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    portLabel.setText ("Port", juce::dontSendNotification);
    portLabel.attachToComponent (&portBox, true);
    addAndMakeVisible (portLabel);

    portBox.setEditableText (true);
    portBox.setTitle ("Serial port");
    portBox.setTextWhenNoChoicesAvailable ("no ports found");
    portBox.setTextWhenNothingSelected ("type a port name or rescan");
    portBox.setExplicitFocusOrder (1);
    addAndMakeVisible (portBox);

    rescanButton.setTooltip ("Look for serial ports and ask each whether a QUORVAN device answers");
    rescanButton.onClick = [this] { rescan(); };
    rescanButton.setExplicitFocusOrder (2);
    addAndMakeVisible (rescanButton);

    connectButton.onClick = [this]
    {
        if (linkActive)
        {
            if (onDisconnect)
                onDisconnect();
        }
        else if (onConnect)
        {
            onConnect (getPortName());
        }
    };
    connectButton.setExplicitFocusOrder (3);
    addAndMakeVisible (connectButton);

    readAllButton.setTooltip ("Read every control from the device again");
    readAllButton.onClick = [this]
    {
        if (onReadAll)
            onReadAll();
    };
    readAllButton.setEnabled (false);
    readAllButton.setExplicitFocusOrder (4);
    addAndMakeVisible (readAllButton);

    statusLabel.setTitle ("Status");
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setText ("Disconnected", juce::dontSendNotification);
    addAndMakeVisible (statusLabel);

    scanner.onFound = [this] (std::vector<PortScanner::Port> found) { showPorts (std::move (found)); };
    rescan();
}

void PortBar::setPortName (const juce::String& name)
{
    portBox.setText (name, juce::dontSendNotification);
}

juce::String PortBar::getPortName() const
{
    const auto index = portBox.getSelectedItemIndex();

    if (index >= 0 && index < (int) ports.size() && portBox.getText() == portBox.getItemText (index))
        return ports[(size_t) index].name;

    return portBox.getText().trim();
}

void PortBar::rescan()
{
    rescanButton.setEnabled (false);
    rescanButton.setButtonText ("Scanning...");
    scanner.scan();
}

void PortBar::showPorts (std::vector<PortScanner::Port> found)
{
    const auto typed = portBox.getText();
    ports = std::move (found);
    portBox.clear (juce::dontSendNotification);

    for (size_t i = 0; i < ports.size(); ++i)
    {
        const auto& port = ports[i];
        portBox.addItem (port.description.isEmpty() ? port.name : port.name + "  (" + port.description + ")",
                         (int) i + 1);
    }

    // Keep what the person typed; offer the first QUORVAN device when nothing was.
    if (typed.isNotEmpty())
        portBox.setText (typed, juce::dontSendNotification);
    else if (! ports.empty() && ports.front().isQuorvan)
        portBox.setSelectedItemIndex (0, juce::dontSendNotification);

    rescanButton.setEnabled (true);
    rescanButton.setButtonText ("Rescan");
}

void PortBar::showLinkState (bool connected, bool connecting, const juce::String& statusText)
{
    linkActive = connected || connecting;
    connectButton.setButtonText (connected ? "Disconnect" : connecting ? "Cancel" : "Connect");
    readAllButton.setEnabled (connected);
    portBox.setEnabled (! linkActive);

    if (statusLabel.getText() != statusText)
        statusLabel.setText (statusText, juce::sendNotification);

    const auto colour = connected                                           ? connectedColour
                        : isFailureText (statusText, connected, connecting) ? failureColour
                                                                            : juce::Colours::white;
    statusLabel.setColour (juce::Label::textColourId, colour);
}

void PortBar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff262b33));
}

void PortBar::resized()
{
    auto area = getLocalBounds().reduced (6);
    const auto fontHeight = juce::jlimit (13.0f, 24.0f, (float) area.getHeight() * 0.5f);
    const auto unit = juce::roundToInt (fontHeight * 6.0f);

    portLabel.setFont (juce::Font (fontHeight));
    statusLabel.setFont (juce::Font (fontHeight, juce::Font::bold));

    area.removeFromLeft (juce::roundToInt (fontHeight * 3.0f));
    portBox.setBounds (area.removeFromLeft (juce::jmin (unit * 3, area.getWidth() / 3)));
    area.removeFromLeft (6);
    rescanButton.setBounds (area.removeFromLeft (unit));
    area.removeFromLeft (6);
    connectButton.setBounds (area.removeFromLeft (unit));
    area.removeFromLeft (6);
    readAllButton.setBounds (area.removeFromLeft (unit));
    area.removeFromLeft (12);
    statusLabel.setBounds (area);
}

} // namespace kolt
