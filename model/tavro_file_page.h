// The normalized-motion page "TavroFilePPG".
#pragma once

#include "kvo/kvo.h"

// Opens the page in save or load mode; an empty model leaves the choice of
// model to the page.
void showTavroFilePage(const KVO::Model& model, bool save);
