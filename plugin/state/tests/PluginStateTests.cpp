// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "plugin/state/PluginState.h"

#include "controls/ControlTable.h"

#include <gtest/gtest.h>

#include <string>

namespace kolt
{
namespace
{

/** A state as a session holds it: every control at a value of its own, bypass on,
    and one ("LFO targets", maximum 3) above its maximum as a device may hold it.
*/
PluginState sampleState()
{
    // The ids come from the control table, so toXmlText(), which walks the same table, finds a
    // value for every row and writes a complete state. The counts and line numbers expected
    // further down rest on that table having 44 rows.
    PluginState state;
    state.portAlias = "/dev/serial/by-id/usb-QUORVAN_Kolt_0001-if00";
    state.portName = "/dev/ttyACM0";

    // Neighbouring controls get different numbers, so a value read back under the wrong id shows
    // in a comparison. The counter runs in table order from 100 to 142, because one of the 44
    // controls does not use it.
    int value = 100;
    // Control 32 travels as one byte and read() refuses more than 255 for it; it gets a fixed 63
    // and does not advance the counter.
    for (const auto& control : controlTable)
        state.values[control.id] = control.id == 32 ? 63 : value++;

    // Replaces the loop's number for the bypass control. 1 is not above its maximum, so
    // tableValueOf() leaves it alone on reading. A 65535 here would be written as it stands but
    // come back as 1, and the round trip would no longer compare equal.
    state.values[20] = 1;
    // 9 is above the maximum, so tableValueOf() compares it with the wire form of 3, finds no
    // match and keeps 9.
    state.values[18] = 9;
    // Written as ownValues="1", the text that some of the bad states replace. With it, read()
    // insists on all 44 values.
    state.valuesAreOwn = true;
    return state;
}

std::string sampleText()
{
    return sampleState().toXmlText().toStdString();
}

PluginState::ReadResult readText (PluginState& state, const std::string& text)
{
    // The length is passed along, so a zero byte inside the text reaches the reader as data and
    // does not end it.
    return state.read (text.data(), text.size());
}

/** The sample text with one control element's attributes replaced. */
std::string withControl (int id, const std::string& attributes)
{
    auto text = sampleText();
    // The quote after the id belongs to the search text: without it, 3 could also match an id that
    // only begins with 3, such as 32.
    const auto element = "<Control id=\"" + std::to_string (id) + "\"";
    // The id must be one that the sample holds. For any other, find() returns npos and replace()
    // below throws std::out_of_range.
    const auto start = text.find (element);
    const auto end = text.find ("/>", start);
    // The replaced range stops before "/>", so the tag stays closed whatever the attributes are.
    // withControl (3, "id=\"2\" value=\"5\"") thus leaves a second control 2 in the place of
    // control 3, with the real one still standing before it.
    return text.replace (start, end - start, "<Control " + attributes);
}

std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    // Text without a match comes back unchanged. For a bad state made from the sample that means a
    // valid state, which read() accepts, so a pattern that no longer fits the written text makes
    // its case fail and not pass unnoticed.
    return at == std::string::npos ? text : text.replace (at, from.size(), to);
}

TEST (PluginState, SavedStateIsReadBackWhole)
{
    const auto saved = sampleState();
    const auto text = saved.toXmlText();

    PluginState loaded;
    // getNumBytesAsUTF8() does not count the terminating zero. Counting it would hand the reader
    // one more byte, a character that XML cannot hold.
    const auto result = loaded.read (text.toRawUTF8(), text.getNumBytesAsUTF8());

    // Stops the test here on a refusal, since loaded would then still hold its defaults and the
    // comparisons below would only add noise.
    ASSERT_TRUE (result.ok) << result.problem;
    EXPECT_TRUE (result.problem.isEmpty());
    EXPECT_EQ (loaded.portAlias, saved.portAlias);
    EXPECT_EQ (loaded.portName, saved.portName);
    EXPECT_EQ (loaded.values, saved.values);
    EXPECT_EQ (loaded.values.at (18), 9) << "a value above the maximum is kept as the device held it";
    EXPECT_TRUE (loaded.valuesAreOwn);
    // Both port names are set, so this shows that the alias is preferred to the plain name.
    EXPECT_EQ (loaded.getPortToOpen(), saved.portAlias);
}

TEST (PluginState, PortWithoutAliasOpensItsName)
{
    auto saved = sampleState();
    // An empty alias is still written, as an empty attribute, and reads back as an empty string,
    // which sends getPortToOpen() to the name.
    saved.portAlias = {};
    const auto text = saved.toXmlText().toStdString();

    PluginState loaded;
    ASSERT_TRUE (readText (loaded, text).ok);
    EXPECT_EQ (loaded.getPortToOpen(), "/dev/ttyACM0");
}

TEST (PluginState, EveryTruncationIsRefused)
{
    const auto text = sampleText();

    // Runs from the empty text up to one byte short of the whole; the whole text is a valid state
    // and is not tried.
    for (std::size_t length = 0; length < text.size(); ++length)
    {
        // Only the line end after the closing tag may go.
        const auto cut = text.substr (0, length);
        // A cut that holds the complete closing tag is a whole document that read() accepts, so it
        // cannot be expected to fail.
        if (cut.find ("</QuorvanKoltState>") != std::string::npos)
            continue;

        PluginState state = sampleState();
        // With the values emptied first, any value found after the refusal must have come from the
        // cut text. read() keeps this promise by filling a local state and assigning it to the
        // object only after the last check.
        state.values.clear();
        const auto result = readText (state, cut);

        EXPECT_FALSE (result.ok) << "cut at " << length;
        EXPECT_TRUE (state.values.empty()) << "a refused state changed the object, cut at " << length;
        // The fixed opening comes from refused(), so this also checks that the reason was worded
        // there, whichever check turned the text down.
        EXPECT_TRUE (result.problem.startsWith ("The saved state was not used (")) << result.problem;
    }
}

struct BadState
{
    const char* what;
    // A std::string and not a plain literal pointer, because some cases hold zero bytes. Those are
    // built with an explicit length, which must be kept in step with the literal: 11 for the four
    // raw bytes and "garbage".
    std::string bytes;
    // Only a part of the message, matched with contains(), so a case may leave out the line number
    // or the fixed words around the reason.
    const char* reasonContains;
};

TEST (PluginState, BadStatesAreRefusedWithAReason)
{
    std::string deepNesting, deepClosing;
    // 5000 opening tags of three bytes make 15000 bytes, which is below maximumSize (16384). The
    // refusal must then come from the limit on nesting and not from the one on length; a much
    // larger count would test the wrong rule.
    for (int i = 0; i < 5000; ++i)
    {
        // Cases that need less depth cut whole tags from the front: 3 * 100 bytes are 100 opening
        // tags, and 4 * 100 bytes of deepClosing are 100 closing ones.
        deepNesting += "<a>";
        deepClosing += "</a>";
    }

    // The reason expected is that of the first check to fail: the XML itself, then the root's
    // name, the version, ownValues, the children in order, and last the count of controls. So
    // 99999999999 is "no valid version" and not a newer one, because parseWireNumber() takes at
    // most five digits. 65536 has five digits and fails only against largestWireValue. In the
    // damaged port names, "2f64e" has an odd number of digits, while "2fc328" is proper
    // hexadecimal whose bytes are not UTF-8.
    const BadState cases[] = {
        { "empty", "", "it is empty" },
        { "binary", std::string ("\x00\xff\x13\x37garbage", 11),
          "on line 1, there is a character that XML cannot hold" },
        { "invalid UTF-8", "<QuorvanKoltState version=\"1\">\xc3\x28</QuorvanKoltState>",
          "on line 1, there is a character that XML cannot hold, or a byte that is not UTF-8" },
        { "overlong UTF-8 (U+059B in three bytes)", replaced (sampleText(), "<Control ", "<Control\xe0\x96\x9b "),
          "on line 5, there is a character that XML cannot hold, or a byte that is not UTF-8" },
        { "UTF-8 of a surrogate", replaced (sampleText(), "<Control ", "<Control\xed\xa0\x80 "),
          "on line 5, there is a character that XML cannot hold, or a byte that is not UTF-8" },
        { "UTF-8 cut at the end", sampleText() + "\xe2\x82", "cut short in the middle of a character" },
        { "too long", std::string (PluginState::maximumSize + 1, ' '), "longer than 16384 bytes" },
        { "not XML", "QuorvanKolt 1 2 3", "on line 1, what stands there is not XML" },
        { "JUCE's binary state header", std::string ("VC2!\x10\x00\x00\x00<a/>", 12),
          "there is text before the first element" },
        { "another root", "<PanelSettings version=\"1\"/>", "not this plugin's" },
        { "deep nesting", deepNesting, "nest deeper than 8 levels" },
        { "deep nesting inside a state",
          replaced (sampleText(), "<Control ", deepNesting.substr (0, 3 * 100) + "<Control "),
          "nest deeper than 8 levels" },
        // Texts that led a parser which skips a declaration to its first "?>", or ends a
        // closing tag at its first '>', past a count of the nesting.
        { "deep nesting after a quote left open in the declaration",
          "<?xml version=\"?>" + deepNesting.substr (0, 3 * 100) + "\"" + deepClosing.substr (0, 4 * 100),
          "the XML declaration (<?xml ...?>) is not well formed" },
        { "an empty element one level below the deepest",
          "<a><a><a><a><a><a><a><a><a/></a></a></a></a></a></a></a></a>", "nest deeper than 8 levels" },
        { "closing tags inside one closing tag between levels",
          "<a><a><a><a><a><a><a><a></a</a</a</a</a</a</a><a><a><a><a><a><a><a></a></a></a></a></a></a></a></a></a>",
          "on line 1, a '<' begins no tag" },
        // An element that a parser ended at an attribute whose value has no quotes, reading
        // what follows as more elements.
        { "elements behind a value without quotes", "<a v=x\"" + deepNesting.substr (0, 3 * 100) + "\"/>",
          "an attribute's value needs quotes" },
        { "a value without quotes", withControl (3, "id=3 value=\"5\""), "on line 8, a tag is not whole" },
        // What follows the root's end would pass unread.
        { "a second root element", "<QuorvanKoltState version=\"2\" ownValues=\"0\"/><b/>",
          "something follows the end of the outer element" },
        { "a closing tag after the root", sampleText() + "</QuorvanKoltState>",
          "on line 50, something follows the end of the outer element" },
        { "self-expanding entity",
          "<!DOCTYPE QuorvanKoltState [ <!ENTITY a \"&a;&a;\"> ]><QuorvanKoltState version=\"&a;\"/>",
          "on line 1, it declares a document type (<!DOCTYPE QuorvanKoltState>), which this file may not have" },
        { "processing instruction among the elements",
          replaced (sampleText(), "<Control ", "<Control id=\"26\" value=\"<?xml version=\"1.0\"?\"?>\n<Control "),
          "on line 5, a '<' begins no tag" },
        { "two declarations", "<?xml version=\"1.0\"?>" + sampleText(),
          "an XML declaration (<?xml ...?>) stands somewhere other than at the very start" },
        // JUCE's parser read past the end of its buffer on these eighteen bytes, and on the
        // same references after a plain space.
        { "broken references found by the fuzzer", std::string ("<v>\x01&&#x&v&#x&&#x0", 18),
          "on line 1, there is a character that XML cannot hold, or a byte that is not UTF-8" },
        { "the same broken references in text", "<v> &&#x&v&#x&&#x0", "an '&' begins no whole reference" },
        { "a control character", replaced (sampleText(), "name=\"", "name=\"\x1c"),
          "on line 4, there is a character that XML cannot hold, or a byte that is not UTF-8" },
        { "U+FFFF", replaced (sampleText(), "name=\"", "name=\"\xef\xbf\xbf"),
          "on line 4, there is a character that XML cannot hold, or a byte that is not UTF-8" },
        { "an ampersand alone", replaced (sampleText(), "name=\"", "name=\"a & b"),
          "on line 4, an '&' begins no whole reference" },
        { "an entity without its semicolon", replaced (sampleText(), "name=\"", "name=\"&amp"),
          "on line 4, an '&' begins no whole reference" },
        { "entities expanding into themselves a billion times",
          "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
          " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
          " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
          " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
          "]>\n<QuorvanKoltState version=\"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\"/>",
          "on line 2, it declares a document type (<!DOCTYPE lolz>)" },
        { "an external entity",
          "<!DOCTYPE s [ <!ENTITY x SYSTEM \"file:///etc/passwd\"> ]><QuorvanKoltState version=\"&x;\"/>",
          "it declares a document type" },
        { "many megabytes", "<QuorvanKoltState>" + std::string (8 * 1024 * 1024, ' ') + "</QuorvanKoltState>",
          "longer than 16384 bytes" },
        { "17 attributes in one element",
          "<QuorvanKoltState version=\"2\" ownValues=\"0\" a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" "
          "h=\"\" i=\"\" j=\"\" k=\"\" l=\"\" m=\"\" n=\"\" o=\"\"/>",
          "on line 1, <QuorvanKoltState> holds 17 attributes, more than the 16 allowed" },
        { "an end tag of another name", replaced (sampleText(), "</QuorvanKoltState>", "</QuorvanKoltStat>"),
          "on line 49, <QuorvanKoltState> is closed by an end tag of another name" },
        { "cut short inside an element", sampleText().substr (0, sampleText().find ("<Control id=\"3\"")),
          "it is cut short: <QuorvanKoltState> is never closed" },
        { "cut short inside a tag", sampleText().substr (0, sampleText().find ("<Control id=\"3\"") + 5),
          "it is cut short in the middle of a tag" },
        { "its port name damaged", replaced (sampleText(), "<Port ", "<Port nameUtf8=\"2f64e\" "),
          "its port name is damaged" },
        { "its port name not UTF-8", replaced (sampleText(), "<Port ", "<Port nameUtf8=\"2fc328\" "),
          "its port name is damaged" },
        { "an entity never defined", replaced (sampleText(), "name=\"", "name=\"&nbsp;"),
          "on line 4, an '&' starts an entity that XML does not know" },
        { "a character reference without digits", replaced (sampleText(), "name=\"", "name=\"&#x;"),
          "on line 4, an '&' begins no whole reference" },
        { "a character reference cut at the end", sampleText() + "&#x4",
          "something follows the end of the outer element" },
        { "a reference to NUL", replaced (sampleText(), "name=\"", "name=\"&#0;"),
          "a character reference names a character that XML cannot hold" },
        { "a reference to a surrogate", replaced (sampleText(), "name=\"", "name=\"&#xD800;"),
          "a character reference names a character that XML cannot hold" },
        { "a reference past U+10FFFF", replaced (sampleText(), "name=\"", "name=\"&#1114112;"),
          "a character reference names a character that XML cannot hold" },
        { "whose values, not said", replaced (sampleText(), " ownValues=\"1\"", ""), "whose its values are" },
        { "whose values, neither 0 nor 1", replaced (sampleText(), "ownValues=\"1\"", "ownValues=\"yes\""),
          "whose its values are" },
        { "no version", replaced (sampleText(), "version=\"2\"", ""), "no valid version" },
        { "version zero", replaced (sampleText(), "version=\"2\"", "version=\"0\""), "no valid version" },
        { "negative version", replaced (sampleText(), "version=\"2\"", "version=\"-1\""), "no valid version" },
        { "version not a number", replaced (sampleText(), "version=\"2\"", "version=\"one\""), "no valid version" },
        { "future version", replaced (sampleText(), "version=\"2\"", "version=\"3\""),
          "newer version of the plugin, version 3" },
        { "far future version", replaced (sampleText(), "version=\"2\"", "version=\"99999999999\""),
          "no valid version" },
        { "two ports", replaced (sampleText(), "<Control ", "<Port alias=\"\" name=\"x\"/><Control "), "two ports" },
        { "unknown element", replaced (sampleText(), "<Control ", "<Preset/><Control "), "unknown element, Preset" },
        { "an attribute twice", withControl (3, "id=\"3\" value=\"5\" id=\"10\" value=\"7\""),
          "on line 8, an element holds one attribute twice" },
        { "an attribute twice, deep inside",
          replaced (sampleText(), "<Control ", "<Preset><Deeper a=\"1\" b=\"2\" a=\"3\"/></Preset><Control "),
          "on line 5, an element holds one attribute twice" },
        { "unknown control", withControl (3, "id=\"21\" value=\"5\""), "unknown control" },
        { "control id not a number", withControl (3, "id=\"three\" value=\"5\""), "unknown control" },
        { "control id with a sign", withControl (3, "id=\"+3\" value=\"5\""), "unknown control" },
        { "value above the wire's range", withControl (3, "id=\"3\" value=\"65536\""), "control 3 has no valid value" },
        { "byte control above a byte", withControl (32, "id=\"32\" value=\"256\""), "control 32 has no valid value" },
        { "negative value", withControl (3, "id=\"3\" value=\"-1\""), "control 3 has no valid value" },
        { "value with a blank", withControl (3, "id=\"3\" value=\" 5\""), "control 3 has no valid value" },
        { "value with a fraction", withControl (3, "id=\"3\" value=\"5.0\""), "control 3 has no valid value" },
        { "value missing", withControl (3, "id=\"3\""), "control 3 has no valid value" },
        { "control twice", withControl (3, "id=\"2\" value=\"5\""), "control 2 appears twice" },
    };

    for (const auto& bad : cases)
    {
        // Adds the case's name to a failure below, which would otherwise point to the same line
        // for each entry of the table.
        SCOPED_TRACE (bad.what);

        // A fresh, complete state for each case, so that a case which did change the object cannot
        // affect the next one.
        auto state = sampleState();
        // The text covers the port names, the flag and the values of the table's controls, so one
        // comparison after the refusal shows a change in any of them.
        const auto before = state.toXmlText();
        const auto result = readText (state, bad.bytes);

        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.problem.contains (bad.reasonContains)) << result.problem;
        EXPECT_EQ (state.toXmlText(), before) << "a refused state changed the object";
    }
}

TEST (PluginState, StateMissingAControlIsRefused)
{
    auto partial = sampleState();
    // toXmlText() skips a control without a value, so the text is well formed and each element in
    // it is valid. Only the count at the end of read() can notice the gap: 43 is neither 44 nor
    // none.
    partial.values.erase (89);
    const auto text = partial.toXmlText().toStdString();

    PluginState state;
    const auto result = readText (state, text);

    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.problem.contains ("it holds 43 of the 44 controls")) << result.problem;
}

// Values said to be the instance's own are all there; a state of the port alone says
// that it has none of its own.
TEST (PluginState, StateWithoutValuesIsThePortAlone)
{
    auto saved = sampleState();
    // The flag is still set, so the text claims values of its own and holds none. For version 2
    // read() allows an empty set only with ownValues="0".
    saved.values.clear();

    PluginState state;
    auto result = readText (state, saved.toXmlText().toStdString());

    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.problem.contains ("it holds 0 of the 44 controls")) << result.problem;

    // The same text but for the flag, so the flag alone decides between refusal and acceptance.
    saved.valuesAreOwn = false;
    // The object refused above is used again; the refusal left it at its defaults, so what it
    // holds now comes from this text.
    result = readText (state, saved.toXmlText().toStdString());

    ASSERT_TRUE (result.ok) << result.problem;
    EXPECT_TRUE (state.values.empty());
    EXPECT_EQ (state.getPortToOpen(), saved.portAlias);
}

// The values are saved whoever chose them; the flag says whose they are.
TEST (PluginState, ValuesNotTheInstancesOwnAreSavedWithTheirFlag)
{
    auto saved = sampleState();
    saved.valuesAreOwn = false;
    const auto text = saved.toXmlText().toStdString();

    PluginState loaded;
    const auto result = readText (loaded, text);

    // A set that is not the instance's own may be empty but need not be: all 44 values pass the
    // count check just as well, and only a number in between is refused.
    ASSERT_TRUE (result.ok) << result.problem;
    EXPECT_EQ (loaded.values, saved.values);
    EXPECT_FALSE (loaded.valuesAreOwn);
}

juce::String fixtureText (const char* name)
{
    // KOLT_PLUGIN_FIXTURES has to be defined by the build as the folder of the saved sessions. A
    // file that cannot be opened gives an empty string, which read() refuses as empty, so a
    // missing fixture shows up as a failed assertion in the tests that use it.
    return juce::File (KOLT_PLUGIN_FIXTURES).getChildFile (name).loadFileAsString();
}

// Sessions saved by the plugin before the flag: all 44 values, the instance's own, with
// bypass on as the device reads it (0xFFFF), which is 1 in the table's terms; or the port alone.
TEST (PluginState, SessionsOfTheFirstVersionStillLoad)
{
    const auto whole = fixtureText ("session-version1.xml");
    // Makes sure the fixture still holds the wire form. If it were saved again with 1, the check
    // on control 20 below would pass without any conversion having taken place.
    ASSERT_TRUE (whole.contains ("<Control id=\"20\" value=\"65535\"/>"));

    PluginState loaded;
    auto result = loaded.read (whole.toRawUTF8(), whole.getNumBytesAsUTF8());

    ASSERT_TRUE (result.ok) << result.problem;
    // A version 1 text has no ownValues to read; read() derives the flag from whether there are
    // any values.
    EXPECT_TRUE (loaded.valuesAreOwn);
    EXPECT_EQ (loaded.getPortToOpen(), "/dev/serial/by-id/usb-QUORVAN_Kolt_0001-if00");
    // Must hold before the at() calls below, which throw for an id that is not in the map.
    ASSERT_EQ (loaded.values.size(), numControls);
    // 65535 is above the control's maximum of 1 and equals the wire form of that maximum, so
    // tableValueOf() turns it into 1.
    EXPECT_EQ (loaded.values.at (20), 1);
    EXPECT_EQ (loaded.values.at (0), 1000);
    EXPECT_EQ (loaded.values.at (32), 34);

    const auto portOnly = fixtureText ("session-version1-port-only.xml");
    // A new object, so that no value or flag from the session above can stand in for what this
    // text lacks.
    PluginState port;
    result = port.read (portOnly.toRawUTF8(), portOnly.getNumBytesAsUTF8());

    ASSERT_TRUE (result.ok) << result.problem;
    EXPECT_TRUE (port.values.empty());
    // The other side of the version 1 rule: no values, hence none of its own, and nothing to write
    // to the device at the next connection.
    EXPECT_FALSE (port.valuesAreOwn);
    EXPECT_EQ (port.getPortToOpen(), "/dev/serial/by-id/usb-QUORVAN_Kolt_0001-if00");
}

// States the plugin saved before its reader was expat's, read back with the same values.
TEST (PluginState, SessionsOfTheSecondVersionStillLoad)
{
    for (const auto* name : { "session-version2.xml", "session-version2-not-own.xml" })
    {
        SCOPED_TRACE (name);
        const auto saved = fixtureText (name);

        PluginState loaded;
        const auto result = loaded.read (saved.toRawUTF8(), saved.getNumBytesAsUTF8());
        ASSERT_TRUE (result.ok) << result.problem;
        ASSERT_EQ (loaded.values.size(), numControls);

        // The same file read as bare XML, to have the saved attributes to compare with. The
        // expected values thus come from the fixture and need not be repeated here.
        const auto xml = XmlReader::read (saved.toRawUTF8(), saved.getNumBytesAsUTF8(), {}).document;
        ASSERT_TRUE (xml != nullptr);

        // The attributes are compared as they stand, so the fixtures must hold bypass in the
        // table's terms. A 65535 there would load as 1 and not match.
        for (const auto* control : xml->getChildWithTagNameIterator ("Control"))
            EXPECT_EQ (loaded.values.at (control->getIntAttribute ("id")), control->getIntAttribute ("value"));

        const auto* port = xml->getChildByName ("Port");
        EXPECT_EQ (loaded.portAlias, port->getStringAttribute ("alias"));
        EXPECT_EQ (loaded.portName, port->getStringAttribute ("name"));
        EXPECT_EQ (loaded.valuesAreOwn, xml->getStringAttribute ("ownValues") == "1");

        // Written again, the state is the same text.
        EXPECT_EQ (loaded.toXmlText(), saved);
    }
}

// A port name with a character that XML has no form for still loads back whole, values
// and all; the plain attribute shows it with U+FFFD for people and earlier versions.
TEST (PluginState, PortNamesThatXmlCannotHoldComeBackWhole)
{
    // The second literal is split before "14" because a hexadecimal escape takes in every
    // hexadecimal digit that follows: "\xbf14" would be read as one escape. CharPointer_UTF8 says
    // how the bytes are encoded, since a juce::String made from a plain char pointer expects
    // ASCII.
    const juce::String controlCharacter ("/dev/tty\x01USB0"), notACharacter (juce::CharPointer_UTF8 ("COM\xef\xbf\xbf"
                                                                                                     "14"));

    // The third name holds only characters that XML can carry once they are escaped, so
    // setPortName() writes no hexadecimal attribute for it and readPortName() takes the plain one.
    // The first two go through the hexadecimal form, where "\x01USB0" ends as 0155534230.
    for (const auto& name : { controlCharacter, notACharacter, juce::String ("/dev/ttyACM0 & <\"x\">") })
    {
        SCOPED_TRACE (name.toStdString());
        auto saved = sampleState();
        saved.portAlias = name;
        // The added digit keeps the two names different, so an alias and a name that changed
        // places would be noticed.
        saved.portName = name + "2";
        const auto text = saved.toXmlText();

        PluginState loaded;
        const auto result = loaded.read (text.toRawUTF8(), text.getNumBytesAsUTF8());
        ASSERT_TRUE (result.ok) << result.problem;
        EXPECT_EQ (loaded.portAlias, saved.portAlias);
        EXPECT_EQ (loaded.portName, saved.portName);
        EXPECT_EQ (loaded.values, saved.values);

        // Reads the text without PluginState, to see the plain attribute itself; readPortName()
        // would prefer the hexadecimal one beside it.
        const auto xml = XmlReader::read (text.toRawUTF8(), text.getNumBytesAsUTF8(), {}).document;
        ASSERT_TRUE (xml != nullptr) << text;
        // Builds the expected text by replacing the two characters used above. The third name
        // contains neither and is expected unchanged, as its escapes are resolved again on
        // reading.
        EXPECT_EQ (xml->getChildByName ("Port")->getStringAttribute ("alias"),
                   name.replaceCharacter (1, 0xFFFD).replaceCharacter (0xFFFF, 0xFFFD));
    }
}

} // namespace
} // namespace kolt
