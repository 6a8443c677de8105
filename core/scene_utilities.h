// Scene helpers: the free functions every part of the plug-in uses to search
// and edit the active scene, and to talk to the user and the host beyond
// plain scene access.
//
// - They keep no state; each call works on the active scene through the SDK
//   and runs host commands by name (KVO::Application::ExecuteCommand).
// - Names compare exactly, case included. "All 3D objects under X" is X's
//   recursive FindChildren over the 3D-object family, X itself first.
// - Searches report absence by their result (false, an empty model, an empty
//   array) and log nothing. The statuses of the host commands they run are
//   not inspected, except where a function returns one.
#pragma once

#include <cstdint>

#include "kvo/kvo.h"

// ------------------------------------------------------------ scene queries

// The first property of item whose name equals name goes into out; true when
// there is one. out is meaningful only after true.
bool findPropertyByName(const KVO::SceneItem& item, const KVO::CString& name, KVO::Property& out);

// The first object at or below root (root itself first, then the host's
// recursive search order) whose name is exactly name; an empty (invalid)
// object for an empty name or none. The name is literal: the host's search
// takes "*" as a wildcard, this never does, so a typed rig node name can
// only ever name that node.
KVO::X3DObject findObjectNamed(const KVO::X3DObject& root, const KVO::CString& name);

// The model directly under the scene root with that name; an empty (invalid)
// model when none. Models nested inside other models are never returned.
KVO::Model findTopLevelModel(const KVO::CString& name);

// The models carrying a property named propertyName. The candidates are the
// models directly under the scene root with the property, in scene order;
// when there are none the result is empty.
// - allSelected true: the distinct selected models (at any depth, the scene
//   root excluded) that carry the property.
// - allSelected false: the model of the first selected item that is a
//   candidate, alone; every candidate when no selected item is one.
void findModelsWithProperty(KVO::CRefArray& out, const KVO::CString& propertyName, bool allSelected);

// The distinct models of the selected items, in selection order; a selected
// model stands for itself, any other item for its model; the scene root is
// left out.
void getSelectedModels(KVO::CRefArray& out);

// The custom operator named name among the elements "EnumElements" lists
// under path (callers pass an object's kinematic-state path). An empty path
// gives false and runs no command.
bool findCustomOperator(const KVO::CString& path, const KVO::CString& name, KVO::CustomOperator& out);

// How many parent steps lead from object up to ancestor: 0 for the object
// itself, 1 for a direct child. -1 when the walk reaches the object's model
// first; the model never counts as an ancestor.
int32_t getDepthBelow(const KVO::X3DObject& object, const KVO::X3DObject& ancestor);

// The object that drives object through a chain of single-source
// "Position Cns" / "Orientation Cns" constraints; object itself when it has
// none. The last matching constraint of an object decides. A cyclic chain
// stops at the first object met a second time, which is returned.
KVO::X3DObject followConstraintSource(const KVO::X3DObject& object);

// Widens [first, last] to the whole frames (truncated toward zero) of the
// first and last keys of every function curve with more than one key that
// animates a local parameter of item. The caller passes the starting values.
void getAnimatedFrameRange(const KVO::ProjectItem& item, int32_t& first, int32_t& last);

// The global transform of object at the current time.
inline KVO::MATH::CTransformation globalNow(const KVO::X3DObject& object) {
    return object.GetKinematics().GetGlobal().GetTransform(KVO::CTime::Now);
}

// Puts the global transform of object at the current time.
inline void putGlobalNow(const KVO::X3DObject& object, const KVO::MATH::CTransformation& xf) {
    object.GetKinematics().GetGlobal().PutTransform(xf, KVO::CTime::Now);
}

// The point p carried by xf (rotation and translation).
inline KVO::MATH::CVector3 pointThrough(const KVO::MATH::CVector3& p, const KVO::MATH::CTransformation& xf) {
    KVO::MATH::CVector3 out;
    out.MulByTransformation(p, xf);
    return out;
}

// v as a row times the 3 x 3 rotation matrix of xf: the direction v carried
// by xf's rotation.
inline KVO::MATH::CVector3 carriedBy(const KVO::MATH::CVector3& v, const KVO::MATH::CTransformation& xf) {
    KVO::MATH::CVector3 out;
    out.MulByMatrix3(v, xf.GetRotationMatrix3());
    return out;
}

// The rotation that turns direction a onto direction b about their common
// perpendicular (no turn for parallel or opposite directions).
inline KVO::MATH::CRotation swing(const KVO::MATH::CVector3& a, const KVO::MATH::CVector3& b) {
    KVO::MATH::CVector3 axis;
    axis.Cross(a, b);
    KVO::MATH::CRotation r;
    r.SetFromAxisAngle(axis, a.GetAngle(b));
    return r;
}

// The neutral pose of object at the current time: "nposx".."nposz",
// "nsclx".."nsclz" and "nrotx".."nrotz" (degrees) in the order "rotorder".
void getNeutralPose(const KVO::X3DObject& object, KVO::MATH::CTransformation& out);

// Makes the host evaluate every object under model for the current frame by
// reading their global transforms; the model's own global transform is put
// back unchanged. Frame-stepping code calls it after each frame change.
void refreshModel(const KVO::Model& model);

// The timeline's "Current" frame ("Play Control" of the active project),
// put back when the guard ends however the stepping ends. With a model, that
// model is refreshed after the frame is put back, so that it stands evaluated
// at the restored frame.
class CurrentFrameGuard {
public:
    CurrentFrameGuard();
    explicit CurrentFrameGuard(const KVO::Model& refreshAfter);
    ~CurrentFrameGuard();
    CurrentFrameGuard(const CurrentFrameGuard&) = delete;
    CurrentFrameGuard& operator=(const CurrentFrameGuard&) = delete;

    // "Current" := frame.
    void put(int32_t frame);
    // The frame "Current" held when the guard began.
    const KVO::CValue& saved() const { return m_saved; }

private:
    KVO::Property m_playControl;
    KVO::CValue m_saved;
    KVO::Model m_refreshAfter;
};

// The host's progress bar shown for one long loop: maximum, step 1, caption
// and visible when the guard begins, hidden when it ends.
class ProgressGuard {
public:
    ProgressGuard(int32_t maximum, const KVO::CString& caption);
    ~ProgressGuard();
    ProgressGuard(const ProgressGuard&) = delete;
    ProgressGuard& operator=(const ProgressGuard&) = delete;
    void step() { m_bar.Increment(); }

private:
    KVO::ProgressBar m_bar;
};

// Removes all animation from model's branch ("SelectObj", then
// "RemoveAllAnimation" on the selection), deletes its mixer tracks when it
// has a mixer, and clears the selection.
void clearModelAnimation(const KVO::Model& model);

// "DeleteObj" on a name or full path; the command's status.
KVO::CStatus deleteObject(const KVO::CString& nameOrPath);

// Deletes the branch of the first object named name anywhere under the scene
// root; false, with no command run, when there is none.
bool deleteSceneObjectByName(const KVO::CString& name);

// Frames the models findModelsWithProperty(propertyName, false) returns in
// the views and clears the selection; the status of "DeselectAll".
KVO::CStatus frameModels(const KVO::CString& propertyName);

// Adds the grid parameter name to cp with `columns` columns labelled
// labels[0..columns-1] and `rows` rows, and returns its grid; the caller puts
// the cells.
KVO::GridData addLabelledGrid(KVO::CustomProperty& cp, const KVO::CString& name, const wchar_t* const* labels,
                              int32_t columns, int32_t rows);

// The page a property-page event is about: a parameter change comes from the
// parameter, every other event from the page itself.
KVO::CustomProperty pageOfEvent(const KVO::PPGEventContext& context);

bool stringArrayContains(const KVO::CStringArray& array, const KVO::CString& text);

// text from index start up to, not including, end; an end of 0 or less means
// the end of the text. A start at or past the length (a negative start
// counts as past it) gives an empty text; the copy stops at the text's end.
KVO::CString substring(const KVO::CString& text, int32_t start, int32_t end);

// ------------------------------------------------------------ host interaction

// The plug-in's one warning path: logs text as a warning and shows it in a
// modal box (exclamation icon, caption "NVTRetarget"); the button pressed.
int32_t warnUser(const KVO::CString& text);

// The host file dialog (open or save) with a filter such as
// "Select Tag Template (*.tagt)|*.tagt||"; the chosen path, empty when the
// user cancelled.
KVO::CString browseForFile(const KVO::CString& filter, const KVO::CString& title, const KVO::CString& initialFolder,
                           bool open);

// The host's pick session with prompt as its text: the model of the picked
// object (the object itself when it is a model); false when the user
// cancelled.
bool pickModel(const KVO::CString& prompt, KVO::Model& out);

// The host's inspect dialog on object (a name or full path); false when the
// user cancelled.
bool inspectObject(const KVO::CString& object, const KVO::CString& keywords, const KVO::CString& title,
                   const KVO::CValue& mode, bool throwFlag);

// Switches the host preference "preferences.scripting.cmdlog"; returns the
// previous setting so the caller can put it back.
bool setCommandLogging(bool on);

// a moved by whole turns to within pi of ref (both bounds included), so that
// consecutive Euler angles of a channel stay continuous. Angles that are not
// finite come back unchanged.
double unwrapAngle(double a, double ref);

// X, Y and Z angles (X applied first) of the rotation of xf, in radians, each
// in (-pi, pi].
void toEulerXYZ(const KVO::MATH::CTransformation& xf, double out[3]);

// The inverse of xf's rotation and translation; its scaling is ignored and
// the result's scaling is one.
KVO::MATH::CTransformation invertRigidTransform(const KVO::MATH::CTransformation& xf);
