// The BVH reference model: the skeleton of a BVH file shown in the scene so
// that the user can tag it (once per skeleton) and save the map file the BVH
// retarget needs.
//
// The model "BVH" under the scene root holds the null "Biovision"; under it
// one cube per joint, named after the joint, at the joint's global pose in
// the file's first frame, the cubes parented like the joints (the root's
// under "Biovision"), each non-root cube linked to its parent's by a
// connection line (colour 438) and its local position held by an
// expression. Every cube's "length" is a tenth of the longest bone, its
// wireframe colour 384. The model carries the empty properties
// "NVTMocapRef" (a mocap reference, for the tagging tool) and "bvh".
#pragma once

#include "kvo/kvo.h"

// Builds the model from the file at path and puts it into model; model is
// left empty (invalid), with nothing added to the scene, when the file
// cannot be read (nothing is logged: the caller tests the model).
void createMocapReferenceModel(KVO::Model& model, const KVO::CString& path);
