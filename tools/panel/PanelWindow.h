// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "MainComponent.h"

namespace kolt::panel
{

/** The panel's window: resizable, never narrower than its controls stay readable
    in, with the panel filling it. Closing it asks the application to quit.
*/
class PanelWindow : public juce::DocumentWindow
{
public:
    explicit PanelWindow (PortWatcher::Lister lister);

    MainComponent& getPanel() { return *static_cast<MainComponent*> (getContentComponent()); }

    void closeButtonPressed() override;

    static constexpr int defaultWidth = 1280, defaultHeight = 900;
    static constexpr int minimumWidth = ControlGrid::minimumWindowWidth, minimumHeight = 560;

private:
    JUCE_DECLARE_NON_COPYABLE (PanelWindow)
};

} // namespace kolt::panel
