// Connection lines: the thin bone lines of the reference models built from a
// structure or a BVH file. A line is a two-point, degree-1 curve whose ends
// the scripted operator "ConnectionLine" keeps on the positions of two
// objects at every evaluation; the positions are mapped into the line's own
// object space, so moving the line's parent keeps the ends on the objects.
// The plug-in keeps no handle to a line or its operator after creation; both
// are deleted with the scene objects they belong to.
#pragma once

#include <cstdint>

#include "kvo/kvo.h"

// The script of the "ConnectionLine" operator (JScript): two vectors created
// once when the host loads the script, and the update function
// ConnectionLine_Update(ctx, Out, InLineGlobal, InGlobal1, InGlobal2).
extern const wchar_t* const kConnectionLineScript;

// A curve under parent from first to second (x, y, z each), named name, with
// a "Display" property whose "wirecol" is colour. The new curve goes into
// line (invalid when the host refused it).
void createLineCurve(KVO::X3DObject& line, const KVO::X3DObject& parent, const double first[3], const double second[3],
                     const KVO::CString& name, const KVO::CValue& colour);

// A curve under parent that follows the global positions of first and
// second through a connected "ConnectionLine" operator, drawn in the
// wireframe colour colour and not selectable in the views. Until its first
// evaluation it runs from (0, 0, 0) to (1, 1, 1) in its own object space.
void createConnectionLine(KVO::X3DObject& line, const KVO::X3DObject& parent, const KVO::X3DObject& first,
                          const KVO::X3DObject& second, int32_t colour);
