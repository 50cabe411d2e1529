// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kolt::bench
{

/** One measured figure beside its floor. */
struct Figure
{
    std::string key;   // the figure's name in the JSON output
    std::string label; // the table's short name
    std::string what;  // exactly what was measured, and what the floor is
    double value = 0;
    double floor = 0;
    std::string unit;
    int decimals = 3;

    /** value / floor; NaN when either is missing or the floor is 0. */
    double ratio() const noexcept;
};

/** The benchmark's results, printed as a table for people or as one JSON object.

    In the table every figure gets a row (value, floor, ratio, unit) and a
    numbered note below saying exactly what it is. The JSON object has one key
    per figure, each holding {value, floor, ratio, unit}; a figure that could
    not be measured holds null there.
*/
class FigureTable
{
public:
    FigureTable() = default;

    void add (Figure figure) { figures.push_back (std::move (figure)); }

    /** A line printed above the table (the set-up the figures were measured in). */
    void addHeading (std::string line) { headings.push_back (std::move (line)); }

    /** A number about the machine the figures were measured on (its cores, its
        load), printed in the JSON object under "machine".
    */
    void addMachineFact (std::string key, double value) { machineFacts.emplace_back (std::move (key), value); }

    const std::vector<Figure>& getFigures() const noexcept { return figures; }

    void printTable (std::ostream& out) const;
    void printJson (std::ostream& out) const;

private:
    std::vector<std::string> headings;
    std::vector<Figure> figures;
    std::vector<std::pair<std::string, double>> machineFacts;
};

} // namespace kolt::bench
