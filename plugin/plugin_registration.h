// The plug-in's entry point. The host calls KVOLoadPlugin once after loading
// the library; it names the plug-in ("TAVRO Plug-in", version 3.0) and
// registers, in this order, the 21 commands, the 10 custom properties, the 5
// menus and the 7 custom operators whose exported callbacks the host then
// finds by name. No registration result is inspected: it always returns OK.
#pragma once

#include "kvo/kvo.h"

KVO_PLUGIN_EXPORT KVO::CStatus KVOLoadPlugin(KVO::PluginRegistrar& registrar);
