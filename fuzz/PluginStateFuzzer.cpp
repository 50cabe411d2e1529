// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*  kolt_fuzz_plugin_state: the plugin's reading of the state a host hands back.

    Input: the saved bytes themselves. A run stops when a read that succeeds
    leaves anything but no controls (a state that holds only the port, whose
    values are not the instance's own) or all 44 controls at values the wire can
    carry, when a
    refused read gives no reason or changes the state it was read into, or when
    a state read once does not read back the same after being written again.
*/

#include "controls/ControlTable.h"
#include "fuzz/FuzzSupport.h"
#include "plugin/state/PluginState.h"

namespace
{
using kolt::fuzz::require;

kolt::PluginState untouchedState()
{
    kolt::PluginState state;
    state.portName = "untouched";
    return state;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Exact size, so that a read one byte past the end is seen.
    const auto input = kolt::fuzz::exactCopy (data, size);

    auto state = untouchedState();
    const auto result = state.read (input.data(), input.size());

    if (! result.ok)
    {
        require (result.problem.isNotEmpty());
        require (state.portName == "untouched" && state.portAlias.isEmpty() && state.values.empty() && ! state.valuesAreOwn);
        return 0;
    }

    require (result.problem.isEmpty());
    require (state.values.size() == kolt::numControls || (state.values.empty() && ! state.valuesAreOwn));

    if (! state.values.empty())
    {
        for (const auto& control : kolt::controlTable)
        {
            const auto found = state.values.find (control.id);
            require (found != state.values.end());
            require (found->second >= 0 && found->second <= (control.id == 32 ? 0xFF : 0xFFFF));
        }
    }

    const auto written = state.toXmlText();
    kolt::PluginState again;
    require (again.read (written.toRawUTF8(), written.getNumBytesAsUTF8()).ok);
    require (again.values == state.values && again.portAlias == state.portAlias && again.portName == state.portName);
    require (again.valuesAreOwn == state.valuesAreOwn);
    return 0;
}
