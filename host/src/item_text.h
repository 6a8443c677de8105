// The two places where plain values meet the scene: a reference's text is the
// item's full name, and a full name resolves back to an item. value.cpp holds
// weak defaults (empty name, invalid reference) so the value types link on
// their own; the scene engine provides the real definitions.
#pragma once

#include "kvo/value.h"

namespace KVO {

// Full name of the referenced item; empty for an invalid reference.
CString ItemFullName(const CRef& ref);
// The item with this full name in the active scene; invalid when none.
CRef ItemFromFullName(const CString& fullName);

}  // namespace KVO
