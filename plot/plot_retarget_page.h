// The plot page "PlotRetargetPPG" of a retargeted model: the three
// key-reduction switches, the interval size and the frame range of a plot,
// shown modally as "Plot TAVRO Keyframes"; OK runs "PlotRetargetMotion".
//
// The property stays on the model between plots, keeping the switches and
// the interval size; "Start" and "End" (the last plotted frame, included)
// are taken from the live retarget every time the page opens. The set-up
// removals delete it.
#pragma once

#include "kvo/kvo.h"

// Opens the page on the model modally and plots on OK. A model that is not
// valid or carries no "RetargetAdjustPPG" gets the warning "Select a model
// with retargetted motion." and no page; a live retarget that cannot be
// evaluated (the page then has no range) is refused on OK with a warning.
void showPlotRetargetPage(const KVO::Model& model);

// Deletes the model's "PlotRetargetPPG" when it has one.
void removePlotRetargetPage(const KVO::Model& model);
