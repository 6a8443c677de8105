// Tag templates (".tagt"): the complete tagging of a rig in one text file.
#pragma once

#include "kvo/kvo.h"

bool saveTagTemplate(const KVO::Model& model, const KVO::CString& path);
bool loadTagTemplate(const KVO::Model& model, const KVO::CString& path);
