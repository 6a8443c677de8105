// Symmetry of the generated rig while the user fits it to markers: moving a
// left sphere moves its right partner to the mirror position (and the other
// way), as long as the "Mocap to Rig" page's "C3DSymmetry" is on.
//
// Each tied node carries "NVTSymmetryOp" ("target": the partner's name) and
// the blob "NVTSymmetryOpUDB" (its local translation as last seen: three
// little-endian doubles). An operator writes the partner's local state:
// "RetargetSymmetryOp" (inputs: node global, node parent global, partner
// parent global, reference global) when the two have different parents,
// "RetargetSymmetrySpecialOp" (node global, reference global; the shared
// parent is the reference) when they are siblings. The update acts only for
// the selected node: it mirrors the node's movement since the last update
// across the reference's X, so an offset between the pair survives.
#pragma once

#include "kvo/kvo.h"

constexpr const wchar_t* kSymmetryPropertyName = L"NVTSymmetryOp";
constexpr const wchar_t* kSymmetryBlobName = L"NVTSymmetryOpUDB";

// Ties node to partner, mirrored in reference's space (an earlier tie in this
// direction is removed first).
void createSymmetryOperator(const KVO::X3DObject& node, const KVO::X3DObject& partner, const KVO::X3DObject& reference);
// Deletes the symmetry operators on the partner's local state and the node's
// "NVTSymmetryOp"; true.
bool removeSymmetryOperator(const KVO::X3DObject& node, const KVO::X3DObject& partner);
// Removes every tie under model (the blobs stay), then the model's animation
// from expressions ("RemoveAllAnimation"), which leaves its keys in place.
void removeSymmetrySetup(const KVO::Model& model);

// Mirrors the node whose global state is g onto the partner's local output.
void updateSymmetryNode(const KVO::KinematicState& g, const KVO::KinematicState& nodeParent,
                        const KVO::KinematicState& partnerParent, const KVO::KinematicState& reference,
                        KVO::KinematicState& output);
