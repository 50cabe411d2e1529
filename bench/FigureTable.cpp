// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "bench/FigureTable.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

namespace kolt::bench
{

namespace
{
// Collects figures in the order they are added and writes them out in one of two forms. Both take
// the ratio from Figure::ratio and pass numbers through a formatter that catches NaN and infinity,
// so a figure that could not be measured appears as n/a in the table and as null in JSON. The
// table numbers its rows and its notes by the same index, so row 3 is explained by note 3.
std::string formatNumber (double number, int decimals)
{
    if (! std::isfinite (number))
        return "n/a";

    std::ostringstream text;
    text << std::fixed << std::setprecision (decimals) << number;
    return text.str();
}

std::string jsonNumber (double number)
{
    // JSON has no way to write NaN or infinity as a number.
    if (! std::isfinite (number))
        return "null";

    std::ostringstream text;
    // Six significant digits, not six decimals: 51.23456789 becomes 51.2346.
    text << std::setprecision (6) << number;
    return text.str();
}

std::string jsonString (const std::string& text)
{
    return juce::JSON::toString (juce::var (juce::String (text))).toStdString();
}

/** Pads on the right to a width counted in characters, not UTF-8 bytes. */
std::string padRight (const std::string& text, std::size_t width)
{
    const auto length = static_cast<std::size_t> (juce::String::fromUTF8 (text.c_str()).length());
    return text + std::string (width > length ? width - length : 0, ' ');
}

std::string padLeft (const std::string& text, std::size_t width)
{
    // Counts bytes, which equals characters for the ASCII numbers and headings passed in.
    return std::string (width > text.size() ? width - text.size() : 0, ' ') + text;
}

/** Breaks a note into lines of at most width characters at spaces, each
    continuation line indented like the first line's text.
*/
std::string wrapNote (const std::string& text, std::size_t width, std::size_t indent)
{
    std::istringstream words (text);
    std::string word, result, line;

    while (words >> word)
    {
        // The 1 is the space before the word. A word longer than width still goes on a line of its
        // own, uncut.
        if (! line.empty() && line.size() + 1 + word.size() > width)
        {
            result += line + "\n" + std::string (indent, ' ');
            line.clear();
        }

        line += (line.empty() ? "" : " ") + word;
    }

    return result + line;
}

constexpr std::size_t noteWidth = 96;
} // namespace

double Figure::ratio() const noexcept
{
    // A value of 3 over a floor of 2 gives 1.5. A floor of 0 gives NaN here, so the figure still
    // prints, without a ratio.
    if (! std::isfinite (value) || ! std::isfinite (floor) || floor == 0.0)
        return std::numeric_limits<double>::quiet_NaN();

    return value / floor;
}

void FigureTable::printTable (std::ostream& out) const
{
    for (const auto& line : headings)
        out << line << "\n";

    if (! headings.empty())
        out << "\n";

    // The heading "figure" has 6 characters, so the column is never narrower than its heading.
    std::size_t labelWidth = 6;

    for (const auto& figure : figures)
        labelWidth =
            std::max (labelWidth, static_cast<std::size_t> (juce::String::fromUTF8 (figure.label.c_str()).length()));

    constexpr std::size_t numberWidth = 10;
    constexpr std::size_t ratioWidth = 8;

    out << " #  " << padRight ("figure", labelWidth) << "  " << padLeft ("value", numberWidth) << "  "
        << padLeft ("floor", numberWidth) << "  " << padLeft ("ratio", ratioWidth) << "  unit\n";

    for (std::size_t i = 0; i < figures.size(); ++i)
    {
        const auto& figure = figures[i];
        out << padLeft (std::to_string (i + 1), 2) << "  " << padRight (figure.label, labelWidth) << "  "
            << padLeft (formatNumber (figure.value, figure.decimals), numberWidth) << "  "
            << padLeft (formatNumber (figure.floor, figure.decimals), numberWidth) << "  "
            << padLeft (formatNumber (figure.ratio(), 2), ratioWidth) << "  " << figure.unit << "\n";
    }

    out << "\nWhat each figure is:\n";

    // The indent of 4 is the two-digit number and the two spaces after it, so continuation lines
    // stand under the first word.
    for (std::size_t i = 0; i < figures.size(); ++i)
        out << padLeft (std::to_string (i + 1), 2) << "  " << wrapNote (figures[i].what, noteWidth, 4) << "\n";
}

void FigureTable::printJson (std::ostream& out) const
{
    out << "{";

    for (std::size_t i = 0; i < figures.size(); ++i)
    {
        const auto& figure = figures[i];
        out << (i == 0 ? "\n" : ",\n") << "  " << jsonString (figure.key)
            << ": { \"value\": " << jsonNumber (figure.value) << ", \"floor\": " << jsonNumber (figure.floor)
            << ", \"ratio\": " << jsonNumber (figure.ratio()) << ", \"unit\": " << jsonString (figure.unit) << " }";
    }

    if (! machineFacts.empty())
    {
        // With no figures this is the first key of the object, and a comma before it would make
        // the JSON invalid.
        out << (figures.empty() ? "\n" : ",\n") << "  \"machine\": {";

        for (std::size_t i = 0; i < machineFacts.size(); ++i)
            out << (i == 0 ? " " : ", ") << jsonString (machineFacts[i].first) << ": "
                << jsonNumber (machineFacts[i].second);

        out << " }";
    }

    out << "\n}\n";
}

} // namespace kolt::bench
