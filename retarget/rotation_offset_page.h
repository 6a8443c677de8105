// The rotation-offset page "RotationOffsetPPG" of a glued rig node and its
// floating panels "RotateNode".
//
// The page turns its node by the rotation offsets "X", "Y", "Z" (degrees,
// -180 to 180) and blends it back toward its reference pose by "Reduce"
// (0 to 1, read-only on the span node of a plane); "IsCog" marks the page of
// the first rotation node, whose offsets turn the whole rig. The adjustment
// page's "Edit" button opens it; a change is routed to the live state
// (onRotationOffsetChanged), which links the page to the node's glue record
// and makes the host evaluate the rig again.
//
// Host callbacks (exported): RotationOffsetPPG_Define,
// RotationOffsetPPG_DefineLayout, RotationOffsetPPG_PPGEvent.
#pragma once

#include <cstdint>

#include "kvo/kvo.h"

class RetargetOpState;

namespace rotation_offset_names {
constexpr const wchar_t* kPage = L"RotationOffsetPPG";
constexpr const wchar_t* kX = L"X";
constexpr const wchar_t* kY = L"Y";
constexpr const wchar_t* kZ = L"Z";
constexpr const wchar_t* kReduce = L"Reduce";
constexpr const wchar_t* kIsCog = L"IsCog";
}  // namespace rotation_offset_names

// The node's "RotationOffsetPPG", added when missing ("IsCog" set on a new
// page of the first rotation node); its "Reduce" is made read-only exactly
// when reduceLocked.
KVO::CustomProperty ensureRotationOffsetPage(const KVO::X3DObject& node, bool firstRotationNode, bool reduceLocked);

// True when object is the rig object of some plane's span node of the live
// state's map.
bool isPlaneSpanObject(const RetargetOpState& state, const KVO::X3DObject& object);

// Adds the page when missing (rotationIndex is the node's position in the
// "Rotations" combo) and shows it in the "RotateNode" panel, reusing the
// panel that already shows it.
void openRotationOffsetView(const KVO::X3DObject& node, int32_t rotationIndex, bool reduceLocked);

// Minimizes every rotation-offset panel.
void minimizeRotationOffsetViews();
