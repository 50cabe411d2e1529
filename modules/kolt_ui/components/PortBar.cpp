// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PortBar.h"

namespace kolt
{

namespace
{
// Runs the strip where a serial port is chosen, probed, connected and reported on. Port names flow
// from the watcher through showPorts into the box, and from the box to onConnect; the bar opens no
// link itself but waits for showLinkState to tell it what became of the request. Probe answers
// come back through showFound, which rewrites the entries and releases a queued Connect. The
// offers list, foundAbout and portInUse tie these paths together. Status and note texts also drive
// the layout, since a text too wide for the row asks the owner for a second one.
const juce::Colour failureColour { 0xffff6b5e };
const juce::Colour connectedColour { 0xff7bd88f };
const juce::Colour noteColour { 0xffc8d0da };

constexpr int margin = 6;     // around the bar's contents
constexpr int gap = 6;        // between the box and the buttons
constexpr int statusGap = 12; // before the status text, beside the buttons

// The match is exact: any other text given while the link is neither up nor being made is coloured
// as a failure.
bool isFailureText (const juce::String& text, bool connected, bool connecting)
{
    return ! connected && ! connecting && text != "Disconnected";
}

/** What the system says about a listed port, for the entry beside its name. */
juce::String aboutListedPort (const PortInfo& port)
{
    juce::StringArray about;
    about.add (port.product.isNotEmpty() ? port.product : port.driver);

    // Only the last part of an alias path is shown: "/dev/serial/by-id/usb-abc" gives "usb-abc".
    // An alias without a slash is shown whole.
    if (port.alias.isNotEmpty())
        about.add (port.alias.fromLastOccurrenceOf ("/", false, false));

    about.removeEmptyStrings();
    return about.joinIntoString (", ");
}
} // namespace

PortBar::PortBar (PortWatcher::Lister lister)
    : watcher (std::move (lister))
{
    setTitle ("Port");
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    portLabel.setText ("Port", juce::dontSendNotification);
    portLabel.attachToComponent (&portBox, true);
    addAndMakeVisible (portLabel);

    portBox.setEditableText (true);
    portBox.setTitle ("Serial port");
    portBox.setTextWhenNoChoicesAvailable ("no serial ports listed");
    portBox.setTextWhenNothingSelected ("choose or type a port");
    portBox.setTooltip ("The port Connect opens. Pseudo-terminals (the simulator's) are not listed: type their path");
    portBox.setExplicitFocusOrder (1);
    portBox.onChange = [this]
    {
        // A chosen entry puts its bare name in the box: what Connect sends never carries the entry's notes.
        const auto index = portBox.getSelectedItemIndex();

        // The selected id is 0 when the text was typed rather than picked, and then it is left
        // alone. Setting the bare name without a notification keeps this handler from being called
        // again by its own change.
        if (portBox.getSelectedId() != 0 && index >= 0 && index < (int) offers.size())
            portBox.setText (offers[(size_t) index].name, juce::dontSendNotification);
    };
    addAndMakeVisible (portBox);

    findButton.setTooltip ("Ask the USB serial ports (or the port typed in the box) whether a QUORVAN device answers");
    findButton.onClick = [this] { findDevice(); };
    findButton.setExplicitFocusOrder (2);
    addAndMakeVisible (findButton);

    connectButton.onClick = [this] { connectPressed(); };
    connectButton.setExplicitFocusOrder (3);
    addAndMakeVisible (connectButton);

    readAllButton.setTooltip ("Read every control from the device again");
    readAllButton.onClick = [this]
    {
        if (onReadAll)
            onReadAll();
    };
    // Stays off until showLinkState reports a connection.
    readAllButton.setEnabled (false);
    readAllButton.setExplicitFocusOrder (4);
    addAndMakeVisible (readAllButton);

    statusLabel.setTitle ("Status");
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setText ("Disconnected", juce::dontSendNotification);
    addAndMakeVisible (statusLabel);

    noteLabel.setTitle ("Note");
    noteLabel.setJustificationType (juce::Justification::centredLeft);
    noteLabel.setColour (juce::Label::textColourId, noteColour);
    // Added hidden; setNote makes it visible once there is text, and the width measurement counts
    // it only then.
    addChildComponent (noteLabel);

    watcher.onChange = [this] (const std::vector<PortInfo>&)
    {
        // Not while the person types in the box: the list follows once the typing is done.
        if (isPortBoxBeingEdited())
            listPending = true;
        else
            showPorts();
    };

    // Ends what findDevice began: the button stays disabled until this callback has run.
    finder.onFound = [this] (const std::vector<ProbeResult>& results) { showFound (results); };
}

PortBar::~PortBar() = default;

void PortBar::setPortName (const juce::String& name)
{
    portBox.setText (name, juce::dontSendNotification);
}

juce::String PortBar::getPortName() const
{
    return portBox.getText().trim();
}

void PortBar::setRememberedPort (const juce::String& port)
{
    // Trimmed because showPorts compares it with the listed names and aliases as whole strings.
    rememberedPort = port.trim();
    showPorts();
}

void PortBar::focusPortBox()
{
    portBox.grabKeyboardFocus();
}

juce::StringArray PortBar::getOfferedPorts() const
{
    juce::StringArray names;

    for (const auto& offer : offers)
        names.add (offer.name);

    return names;
}

juce::StringArray PortBar::getOfferedTexts() const
{
    juce::StringArray texts;

    for (int i = 0; i < portBox.getNumItems(); ++i)
        texts.add (portBox.getItemText (i));

    return texts;
}

// Looks for the label that an editable ComboBox keeps as its child, because it is the label that
// knows whether its text editor is open.
bool PortBar::isPortBoxBeingEdited() const
{
    for (auto* child : portBox.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label->isBeingEdited();

    return false;
}

//==============================================================================
void PortBar::showPorts()
{
    // Cleared first, as this rebuild also covers a list change that was put off during typing.
    listPending = false;
    offers.clear();

    const auto found = [this] (const juce::String& name)
    {
        // Looked up with find rather than the index operator, so that asking about an unprobed
        // port adds no empty entry to the map.
        const auto about = foundAbout.find (name);
        return about != foundAbout.end() ? about->second : juce::String();
    };

    const auto& listed = watcher.getPorts();

    if (rememberedPort.isNotEmpty())
    {
        juce::StringArray about { "last used" };

        // An absolute path that exists counts as present even when unlisted, which covers a
        // pseudo-terminal. For a missing port the entry reads like "COM7  (last used, not
        // present)".
        if (! watcher.isListed (rememberedPort)
            && ! (juce::File::isAbsolutePath (rememberedPort) && juce::File (rememberedPort).exists()))
            about.add ("not present");

        about.add (found (rememberedPort));
        about.removeEmptyStrings();
        offers.push_back ({ rememberedPort, about.joinIntoString (", ") });
    }

    // USB ports first: that is where a QUORVAN device is.
    for (const auto usbPass : { true, false })
    {
        for (const auto& port : listed)
        {
            // The first pass keeps USB ports and the second the others, each in the watcher's
            // order. The remembered port is skipped under its name or its alias, since it already
            // heads the list.
            if ((port.kind == PortInfo::Kind::usb) != usbPass || port.name == rememberedPort
                || (port.alias.isNotEmpty() && port.alias == rememberedPort))
                continue;

            juce::StringArray about { aboutListedPort (port), found (port.name) };
            about.removeEmptyStrings();
            offers.push_back ({ port.name, about.joinIntoString (", ") });
        }
    }

    // The text is kept across the rebuild, so ports coming and going don't change what Connect
    // would send.
    const auto typed = portBox.getText();
    portBox.clear (juce::dontSendNotification);

    for (size_t i = 0; i < offers.size(); ++i)
    {
        const auto& offer = offers[i];
        // Ids are the index plus one because ComboBox reserves 0 for no selection. Items and
        // offers must stay in the same order: the box's onChange uses the item index to find the
        // offer.
        portBox.addItem (offer.about.isEmpty() ? offer.name : offer.name + "  (" + offer.about + ")", (int) i + 1);
    }

    portBox.setText (typed, juce::dontSendNotification);
}

//==============================================================================
void PortBar::findDevice()
{
    if (finder.isFinding())
        return;

    juce::StringArray toProbe;
    const auto typed = getPortName();
    // An alias counts as listed too, so typing one leads to the USB ports being asked, as an empty
    // box does.
    const auto typedIsListed = watcher.isListed (typed);

    // A port the person typed (or left in the box) that the system does not list: that one alone.
    if (typed.isNotEmpty() && ! typedIsListed)
    {
        toProbe.add (typed);
    }
    else
    {
        for (const auto& port : watcher.getPorts())
            if (port.kind == PortInfo::Kind::usb)
                toProbe.add (port.name);
    }

    // The link's own port is not probed: it is in use here, and a probe would only find it busy.
    if (linkActive && portInUse.isNotEmpty())
    {
        // The link may have been opened by alias while toProbe holds names, so the name behind the
        // alias has to be taken out as well.
        for (const auto& port : watcher.getPorts())
            if (port.alias == portInUse)
                toProbe.removeString (port.name);

        // This answer stays beside the name until a later find probes the port and overwrites it.
        if (toProbe.contains (portInUse))
            foundAbout[portInUse] = "in use here";

        toProbe.removeString (portInUse);
    }

    // Also reached when the one candidate was the port in use and has just been removed.
    if (toProbe.isEmpty())
    {
        ownNote = "Find device: no USB serial port to ask; type a port's name in the box to ask that one";
        // Passing the owner's note back unchanged makes setNote join it again with the new
        // ownNote.
        setNote (ownerNote);
        return;
    }

    // If the finder declines to start, the button and the note stay as they were, as no showFound
    // would follow to restore them.
    if (! finder.find (toProbe))
        return;

    findButton.setEnabled (false);
    findButton.setButtonText ("Finding...");
    ownNote = "Find device: asking " + toProbe.joinIntoString (", ");
    setNote (ownerNote);
}

void PortBar::showFound (const std::vector<ProbeResult>& results)
{
    juce::StringArray quorvan;

    for (const auto& result : results)
    {
        // Replaces an earlier answer for the same port; ports not asked this time keep what an
        // earlier find said.
        foundAbout[result.name] = result.describe();

        if (result.verdict == ProbeResult::Verdict::quorvan)
            quorvan.add (result.name);
    }

    ownNote = quorvan.isEmpty() ? "Find device: no QUORVAN device answered on " + juce::String ((int) results.size())
                                      + (results.size() == 1 ? " port" : " ports")
                                : "Find device: QUORVAN device on " + quorvan.joinIntoString (", ");

    // An empty box gets the device found, the one thing a person would type next.
    if (getPortName().isEmpty() && quorvan.size() == 1)
        setPortName (quorvan[0]);

    // Has to follow the loop that fills foundAbout, as the entries take their notes from there.
    showPorts();
    findButton.setEnabled (true);
    findButton.setButtonText ("Find device");
    setNote (ownerNote);

    // A Connect pressed during the find goes now that every probed port has been let go.
    if (auto port = std::exchange (connectAfterFind, {}); port.isNotEmpty())
    {
        portInUse = port;

        if (onConnect)
            onConnect (port);
    }
}

//==============================================================================
void PortBar::connectPressed()
{
    // One button serves both directions. Stopping also drops a queued Connect, which would
    // otherwise open a port when the find ends.
    if (linkActive || waitingForDevice)
    {
        connectAfterFind.clear();

        if (onDisconnect)
            onDisconnect();

        return;
    }

    const auto port = getPortName();

    // An empty name is not queued, since an empty connectAfterFind means that nothing waits.
    // Pressing again during the find replaces the queued name with the one now in the box.
    if (finder.isFinding() && port.isNotEmpty())
    {
        connectAfterFind = port;
        ownNote = "Connect waits until Find device has let the ports go";
        setNote (ownerNote);
        return;
    }

    // Recorded before the callback, so that a link state reported from inside it already finds the
    // port here.
    portInUse = port;

    if (onConnect)
        onConnect (port);
}

void PortBar::showLinkState (bool connected, bool connecting, const juce::String& statusText)
{
    linkActive = connected || connecting;

    // A find's summary stays until the next connection; its answers stay beside the names.
    if (connected && ! linkWasUp && ownNote.isNotEmpty())
    {
        ownNote.clear();
        setNote (ownerNote);
    }

    linkWasUp = connected;

    // The name is kept while a link, a wait for the device or a queued Connect may still need it;
    // after that no port is held back from a find.
    if (! linkActive && ! waitingForDevice && connectAfterFind.isEmpty())
        portInUse.clear();

    const auto stopWord = connected          ? "Disconnect"
                          : connecting       ? "Cancel"
                          : waitingForDevice ? "Disconnect"
                                             : "Connect";
    connectButton.setButtonText (stopWord);
    readAllButton.setEnabled (connected);
    // The name can't be edited while a link is up, under way or awaited.
    portBox.setEnabled (! linkActive && ! waitingForDevice);

    // State reports may repeat the same text; only a new one notifies and can change the height
    // needed.
    if (statusLabel.getText() != statusText)
    {
        statusLabel.setText (statusText, juce::sendNotification);
        checkHeight();
    }

    const auto colour = connected                                           ? connectedColour
                        : isFailureText (statusText, connected, connecting) ? failureColour
                                                                            : juce::Colours::white;
    statusLabel.setColour (juce::Label::textColourId, colour);

    // This is where a list change held back during typing is caught up, at the first state report
    // after the editor has closed.
    if (listPending && ! isPortBoxBeingEdited())
        showPorts();
}

// Only stores the flag. The button's word and the port box follow at the next showLinkState, so
// set this before reporting the state.
void PortBar::setWaitingForDevice (bool waiting)
{
    waitingForDevice = waiting;
}

void PortBar::setPortInUse (const juce::String& port)
{
    // A queued Connect names the port about to be used, so the owner's report is ignored until it
    // has gone out.
    if (connectAfterFind.isEmpty())
        portInUse = port.trim();
}

void PortBar::setNote (const juce::String& note)
{
    ownerNote = note;

    // The owner's note comes first, as in "waiting  |  Find device: asking COM3"; if one is empty
    // the separator goes too.
    juce::StringArray lines { ownerNote, ownNote };
    lines.removeEmptyStrings();
    const auto text = lines.joinIntoString ("  |  ");

    if (noteLabel.getText() == text)
        return;

    noteLabel.setText (text, juce::sendNotification);

    if (noteLabel.isVisible() != text.isNotEmpty())
    {
        noteLabel.setVisible (text.isNotEmpty());
        // Called directly because the bar's own bounds have not changed, yet the status must give
        // up or regain the note's share of the space.
        resized();
    }

    // Comes after the visibility change, as a hidden note is measured as zero wide.
    checkHeight();
}

//==============================================================================
void PortBar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff262b33));
}

//==============================================================================
void PortBar::setRowHeight (int newRowHeight)
{
    // At least 1, and only stored: the owner has to ask getHeightFor and set the bounds again for
    // it to show.
    rowHeight = juce::jmax (1, newRowHeight);
}

int PortBar::getHeightFor (int width) const
{
    return textsFitBesideButtons (width) ? rowHeight : rowHeight * 2;
}

float PortBar::getFontHeight() const noexcept
{
    // Half the row's inner height, within limits: a row of 48 gives (48 - 12) * 0.5 = 18, rows of
    // 38 or less give 13, and rows of 60 or more give 24.
    return juce::jlimit (13.0f, 24.0f, (float) (rowHeight - 2 * margin) * 0.5f);
}

bool PortBar::textsFitBesideButtons (int width) const
{
    // Repeats the arithmetic of layOutButtons without moving anything, so the two must change
    // together. For a width of 900 and a row of 48, 888 remain inside the margins; the label takes
    // 54, the box 278, and three buttons of 108 with their gaps 354, which leaves 202 for the
    // texts.
    auto row = juce::Rectangle<int> (width, rowHeight).reduced (margin);
    const auto fontHeight = getFontHeight();
    const auto unit = juce::roundToInt (fontHeight * 6.0f);

    row.removeFromLeft (juce::roundToInt (fontHeight * 3.0f));
    row.removeFromLeft (juce::jmin (unit * 3, row.getWidth() / 3));
    const auto room = (float) (row.getWidth() - 3 * unit - 3 * gap - statusGap);

    // Uses the same fonts as resized, bold for the status and 0.8 of the height for the note;
    // otherwise the measured widths would not match what is drawn.
    const auto statusWidth = juce::Font (fontHeight, juce::Font::bold).getStringWidthFloat (statusLabel.getText());
    const auto noteWidth = noteLabel.isVisible() ? juce::Font (fontHeight * 0.8f).getStringWidthFloat (noteLabel.getText()) : 0.0f;

    // The two texts are stacked, so the wider one decides.
    return juce::jmax (statusWidth, noteWidth) <= room;
}

void PortBar::checkHeight()
{
    // Silent before the first layout, when the width is still 0, and whenever the answer matches
    // the present layout, so the owner is called only for a real switch between one row and two.
    if (laidOutWidth > 0 && textsFitBesideButtons (laidOutWidth) != textsBesideButtons && onHeightChanged != nullptr)
        onHeightChanged();
}

// Takes its pieces off the caller's rectangle, so that what is left in row afterwards is the space
// for the texts.
void PortBar::layOutButtons (juce::Rectangle<int>& row, float fontHeight)
{
    const auto unit = juce::roundToInt (fontHeight * 6.0f);

    row.removeFromLeft (juce::roundToInt (fontHeight * 3.0f));
    portBox.setBounds (row.removeFromLeft (juce::jmin (unit * 3, row.getWidth() / 3)));
    row.removeFromLeft (gap);
    findButton.setBounds (row.removeFromLeft (unit));
    row.removeFromLeft (gap);
    connectButton.setBounds (row.removeFromLeft (unit));
    row.removeFromLeft (gap);
    readAllButton.setBounds (row.removeFromLeft (unit));
    row.removeFromLeft (statusGap);
}

void PortBar::resized()
{
    const auto fontHeight = getFontHeight();

    portLabel.setFont (juce::Font (fontHeight));
    statusLabel.setFont (juce::Font (fontHeight, juce::Font::bold));
    noteLabel.setFont (juce::Font (fontHeight * 0.8f));

    laidOutWidth = getWidth();
    // Judged by the height the owner gave rather than by the texts, so checkHeight can compare
    // what is on screen with what the texts need.
    textsBesideButtons = getHeight() < rowHeight * 2;

    auto area = getLocalBounds().reduced (margin);
    // In a two-row bar the buttons keep the height they have in one row: 36 for a row of 48.
    auto buttonRow = textsBesideButtons ? area : area.removeFromTop (rowHeight - 2 * margin);
    layOutButtons (buttonRow, fontHeight);

    auto textArea = textsBesideButtons ? buttonRow : area.withTrimmedTop (margin).withTrimmedLeft (juce::roundToInt (fontHeight * 0.5f));

    // The note takes the lower 42 percent before the status gets the rest: of 42 pixels, 18 go to
    // the note and 24 to the status.
    if (noteLabel.isVisible())
        noteLabel.setBounds (textArea.removeFromBottom (juce::roundToInt ((float) textArea.getHeight() * 0.42f)));

    statusLabel.setBounds (textArea);
}

} // namespace kolt
