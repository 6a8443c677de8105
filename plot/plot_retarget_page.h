// The plot page "PlotRetargetPPG" of a retargeted model.
#pragma once

#include "kvo/kvo.h"

// Deletes the model's "PlotRetargetPPG" when it has one.
void removePlotRetargetPage(const KVO::Model& model);
