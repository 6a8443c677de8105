// The normalized-motion page "TavroFilePPG".
#pragma once

#include "kvo/kvo.h"

// Opens the page in save or load mode; an empty model leaves the choice of
// model to the page.
void showTavroFilePage(const KVO::Model& model, bool save);

// Enables "Apply" only while "Filepath" names a readable file and the model
// has no live retarget, and "Adjust", "Remove" and "Plot" only while it has
// one; asks the host to redraw the page.
void refreshTavroFileButtons(const KVO::CustomProperty& page, KVO::Context& context);
