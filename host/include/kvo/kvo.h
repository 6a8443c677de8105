// The whole host SDK stand-in.
#pragma once

#include "kvo/application.h"
#include "kvo/base.h"
#include "kvo/fcurve.h"
#include "kvo/files.h"
#include "kvo/math.h"
#include "kvo/operator.h"
#include "kvo/parameter.h"
#include "kvo/scene.h"
#include "kvo/ui.h"
#include "kvo/value.h"

// Exported plug-in callbacks have C linkage and default visibility.
#define KVO_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace KVO {
// Signatures of the callbacks the host looks up by name.
using PluginLoadFn = CStatus (*)(PluginRegistrar&);
using PluginCallbackFn = CStatus (*)(CRef&);
}  // namespace KVO
