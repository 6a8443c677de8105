// The command layer: the 21 commands of the plug-in as thin shells. Each
// declares its arguments (empty defaults, in order), tests them when run,
// logs a missing or unusable argument as a warning and otherwise hands the
// values to exactly one worker, whose result goes into the context attribute
// "ReturnValue" (for the commands that have one). Every callback returns OK,
// also after a failed test or a failed worker.
//
// The commands, their arguments, warnings and workers live in one table in
// commands.cpp; its order is the registration order.
#pragma once

#include <cstdint>

#include "kvo/kvo.h"

int32_t commandCount();
// The command's name (also its script name); null past the end.
const wchar_t* commandName(int32_t index);

// The bodies of the exported <command>_Init and <command>_Execute callbacks.
KVO::CStatus initCommand(const wchar_t* name, KVO::CRef& context);
KVO::CStatus executeCommand(const wchar_t* name, KVO::CRef& context);
