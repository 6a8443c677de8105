/*
 * Gathers the host-side chores of the plug-in: finding models, properties and operators, following
 * constraints, reading key ranges and neutral poses, showing dialogs, and small angle and pose
 * arithmetic. Searches fetch an array of references from the host and filter it here, while other
 * work runs as named commands through runCommand or runCommandForValue. Some of those commands act
 * on the current selection, so the functions that select objects end by deselecting everything and
 * the user's selection is not kept. The two guard classes change host state while they live and
 * put it back in their destructors.
 */
#include "core/scene_utilities.h"

#include <cmath>
#include <limits>
#include <set>

#include "core/quat_pose.h"

using namespace KVO;

namespace {

// Host class numbers tested with IsA.
constexpr int32_t kModelClass = 74;
constexpr int32_t kCustomOperatorClass = 128;
constexpr int32_t kFCurveClass = 31;

// Degrees to radians as the neutral pose has always been read.
constexpr double kNeutralDegToRad = 0.01745329252;

CStatus runCommand(const wchar_t* name, const CValueArray& args = CValueArray()) {
    CValue out;
    return Application().ExecuteCommand(name, args, out);
}

// The status is dropped here, so a caller sees a failed command only through the value; runCommand
// is the counterpart that keeps the status and drops the value.
CValue runCommandForValue(const wchar_t* name, const CValueArray& args) {
    CValue out;
    Application().ExecuteCommand(name, args, out);
    return out;
}

CStringArray objectFamilies() {
    CStringArray families;
    families.Add(kv3DObjectFamily);
    return families;
}

// Empty name and type strings leave the family as the only filter, and the final true makes the
// search recursive.
CRefArray all3DObjectsUnder(const X3DObject& root) {
    return root.FindChildren(CString(), CString(), objectFamilies(), true);
}

bool hasProperty(const SceneItem& item, const CString& name) {
    Property unused;
    return findPropertyByName(item, name, unused);
}

// A selected model stands for itself, anything else for its model.
Model modelOfSelectedItem(const CRef& ref) {
    ProjectItem item(ref);
    if (item.GetType() == L"#model")
        return Model(ref);
    return item.GetModel();
}

// Frames taken from times are truncated toward zero; times beyond the 32-bit
// range are held at its ends instead of overflowing.
int32_t frameOfTime(double t) {
    // NaN is the one value unequal to itself. It must be caught here because it would pass both
    // range tests below and reach a cast that is undefined for it.
    if (!(t == t))
        return 0;
    if (t >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (t <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);
}

// The whole name has to match, so a constraint called "Position Cns1" is not followed.
bool isFollowableConstraint(const Constraint& cns) {
    const CString name = cns.GetName();
    return name == L"Position Cns" || name == L"Orientation Cns";
}

// onChain holds the objects of the chain being followed, so that a cycle of
// constraints ends at the first object met a second time.
X3DObject followConstraintChain(const X3DObject& object, std::set<CRef>& onChain) {
    // With no usable constraint the object itself is the answer. Otherwise each followable
    // constraint with exactly one source overwrites the result, so the last one in the list
    // decides. If A is constrained to B and B to C, A gives C; if B is constrained back to A, the
    // walk stops there and gives A.
    X3DObject result = object;
    onChain.insert(object.GetRef());
    const CRefArray constraints = object.GetKinematics().GetConstraints();
    for (const CRef& ref : constraints) {
        const Constraint cns(ref);
        if (!isFollowableConstraint(cns))
            continue;
        const CRefArray sources = cns.GetConstraining();
        if (sources.GetCount() != 1)
            continue;
        result = X3DObject(sources[0]);
        if (result.IsValid() && onChain.count(result.GetRef()) == 0)
            result = followConstraintChain(result, onChain);
    }
    // The set holds just the current path. Without this removal, an object reached again through a
    // second constraint of the same parent would be taken for a cycle and not followed further.
    onChain.erase(object.GetRef());
    return result;
}

}  // namespace

// The first exact match wins. out serves as the loop variable, so after a false return it may hold
// the last property examined; callers must go by the return value.
bool findPropertyByName(const SceneItem& item, const CString& name, Property& out) {
    const CRefArray properties = item.GetProperties();
    for (const CRef& ref : properties) {
        out = Property(ref);
        if (out.GetName() == name)
            return true;
    }
    return false;
}

// The search covers the whole scene, but only models directly under the scene root count, so a
// nested model of the same name is passed over. An invalid Model means none was found.
Model findTopLevelModel(const CString& name) {
    const Model root = Application().GetActiveSceneRoot();
    const CRefArray objects = all3DObjectsUnder(root);
    for (const CRef& ref : objects) {
        if (!ref.IsA(kModelClass))
            continue;
        const Model model(ref);
        if (model.GetParent() == root.GetRef() && model.GetName() == name)
            return model;
    }
    return Model();
}

// Collects the top-level models with the property, then lets the selection narrow them. Suppose A,
// B and C carry it and B and C are selected: allSelected gives B and C, otherwise the result is B
// alone, the first selected match. With nothing selected, allSelected gives an empty list and the
// other mode keeps A, B and C.
void findModelsWithProperty(CRefArray& out, const CString& propertyName, bool allSelected) {
    out.Clear();
    Application app;
    const Model root = app.GetActiveSceneRoot();
    const CRefArray objects = all3DObjectsUnder(root);
    for (const CRef& ref : objects) {
        if (!ref.IsA(kModelClass))
            continue;
        const Model model(ref);
        if (model.GetParent() == root.GetRef() && hasProperty(model, propertyName))
            out.Add(ref);
    }
    // This comes before the selection is read, so a selected nested model with the property is not
    // reported when no top-level model has it.
    if (out.GetCount() == 0)
        return;

    const CRefArray selected = app.GetSelection().GetArray();
    const CString rootName = root.GetFullName();
    if (allSelected) {
        out.Clear();
        for (const CRef& ref : selected) {
            const Model model = modelOfSelectedItem(ref);
            // Selected items whose model is the scene root are dropped, since the root is not a
            // character model to work on.
            if (model.GetFullName() == rootName)
                continue;
            // Several selected objects can belong to one model; the Find test keeps that model
            // from being listed twice.
            if (hasProperty(model, propertyName) && out.Find(model.GetRef()) < 0)
                out.Add(model.GetRef());
        }
        return;
    }
    for (const CRef& ref : selected) {
        const Model model = modelOfSelectedItem(ref);
        if (out.Find(model.GetRef()) >= 0) {
            out.Clear();
            out.Add(model.GetRef());
            return;
        }
    }
}

// Unlike findModelsWithProperty, this asks for no property and accepts models at any depth. The
// order is that of the selection, with repeats and the scene root left out.
void getSelectedModels(CRefArray& out) {
    out.Clear();
    Application app;
    const CString rootName = app.GetActiveSceneRoot().GetFullName();
    const CRefArray selected = app.GetSelection().GetArray();
    for (const CRef& ref : selected) {
        const Model model = modelOfSelectedItem(ref);
        if (model.GetFullName() == rootName)
            continue;
        if (out.Find(model.GetRef()) < 0)
            out.Add(model.GetRef());
    }
}

// As in findPropertyByName, out may be left holding a non-matching operator when the result is
// false.
bool findCustomOperator(const CString& path, const CString& name, CustomOperator& out) {
    if (path.IsEmpty())
        return false;
    const CValueArray elements = runCommandForValue(L"EnumElements", CValueArray{CValue(path)});
    for (const CValue& element : elements) {
        const CRef ref = element;
        if (!ref.IsA(kCustomOperatorClass))
            continue;
        out = CustomOperator(ref);
        if (out.GetName() == name)
            return true;
    }
    return false;
}

// Counts parent steps from object up to ancestor: with Hips > Spine > Head, Head is 2 below Hips
// and Hips is 0 below itself. The walk ends on reaching the object's model before comparing it, so
// passing that model as ancestor gives -1, as does an ancestor on another branch.
int32_t getDepthBelow(const X3DObject& object, const X3DObject& ancestor) {
    const Model model = object.GetModel();
    X3DObject current = object;
    int32_t depth = 0;
    // An object outside any model (or a broken hierarchy) ends at an invalid
    // parent instead of walking on forever.
    while (current.IsValid() && current.GetRef() != model.GetRef()) {
        if (current.GetRef() == ancestor.GetRef())
            return depth;
        current = X3DObject(current.GetParent());
        ++depth;
    }
    return -1;
}

X3DObject followConstraintSource(const X3DObject& object) {
    std::set<CRef> onChain;
    return followConstraintChain(object, onChain);
}

// first and last are read as well as written: the range is only ever widened, so the caller must
// initialise both. Starting from 10 to 20, a curve keyed from 5 to 15 gives 5 to 20. Without a
// usable curve they stay as passed.
void getAnimatedFrameRange(const ProjectItem& item, int32_t& first, int32_t& last) {
    const CRefArray parameters = item.GetAnimatedParameters(kvFCurveSource, true);
    for (const CRef& ref : parameters) {
        const CRef source = Parameter(ref).GetSource();
        if (!source.IsA(kFCurveClass))
            continue;
        const FCurve curve(source);
        const int32_t keys = curve.GetNumKeys();
        // A curve with a single key holds one value throughout and so adds no span of animation.
        if (keys <= 1)
            continue;
        const int32_t from = frameOfTime(curve.GetKeyAtIndex(0).GetTime().GetTime());
        const int32_t to = frameOfTime(curve.GetKeyAtIndex(keys - 1).GetTime().GetTime());
        if (from < first)
            first = from;
        if (to > last)
            last = to;
    }
}

void getNeutralPose(const X3DObject& object, MATH::CTransformation& out) {
    const KinematicState local = object.GetKinematics().GetLocal();
    auto value = [&local](const wchar_t* name) { return static_cast<double>(local.GetParameterValue(name)); };
    out.SetTranslationFromValues(value(L"nposx"), value(L"nposy"), value(L"nposz"));
    out.SetScalingFromValues(value(L"nsclx"), value(L"nscly"), value(L"nsclz"));
    // The three neutral angles mean different rotations in different orders, so the object's own
    // rotation order has to go with them.
    const int32_t order = local.GetParameterValue(L"rotorder");
    out.SetRotationFromXYZAnglesValues(value(L"nrotx") * kNeutralDegToRad, value(L"nroty") * kNeutralDegToRad,
                                       value(L"nrotz") * kNeutralDegToRad, order);
}

// The transforms read in the loop are discarded; the reads are there to make the host evaluate the
// objects. The model's own transform is then written back with the value it already has.
void refreshModel(const Model& model) {
    const CRefArray objects = all3DObjectsUnder(model);
    for (const CRef& ref : objects)
        X3DObject(ref).GetKinematics().GetGlobal().GetTransform();
    KinematicState global = model.GetKinematics().GetGlobal();
    global.PutTransform(global.GetTransform());
}

ProgressGuard::ProgressGuard(int32_t maximum, const KVO::CString& caption)
    : m_bar(KVO::Application().GetUIToolkit().GetProgressBar()) {
    m_bar.PutMaximum(maximum);
    // With a step of 1, maximum is the number of increments that fill the bar.
    m_bar.PutStep(1);
    m_bar.PutCaption(caption);
    m_bar.PutVisible(true);
}

ProgressGuard::~ProgressGuard() { m_bar.PutVisible(false); }

// m_saved is read through m_playControl, so m_playControl must stay declared before it in the
// class: members are initialised in declaration order, whatever the order written here.
CurrentFrameGuard::CurrentFrameGuard()
    : m_playControl(Application().GetActiveProject().GetProperty(L"Play Control")),
      m_saved(m_playControl.GetParameterValue(L"Current", CTime::Now)) {}

CurrentFrameGuard::CurrentFrameGuard(const Model& refreshAfter) : CurrentFrameGuard() { m_refreshAfter = refreshAfter; }

// The frame is restored first so that the refresh evaluates the model at the restored frame, not
// at the last one visited.
CurrentFrameGuard::~CurrentFrameGuard() {
    m_playControl.PutParameterValue(L"Current", m_saved, CTime::Now);
    if (m_refreshAfter.IsValid())
        refreshModel(m_refreshAfter);
}

// The saved frame is not touched, so put can be called repeatedly and the destructor still returns
// to the frame current at construction.
void CurrentFrameGuard::put(int32_t frame) { m_playControl.PutParameterValue(L"Current", CValue(frame), CTime::Now); }

// Selects the model with its whole branch, because the removal command works on the selection,
// then deletes the animation tracks of its mixer if it has one. Nothing is selected afterwards.
void clearModelAnimation(const Model& model) {
    runCommand(L"SelectObj", CValueArray{CValue(model.GetRef()), CValue(L"BRANCH")});
    // The leading empty argument makes the command work on the selection.
    runCommand(L"RemoveAllAnimation",
               CValueArray{CValue(), CValue(), CValue(int32_t(3)), CValue(int32_t(3)), CValue(int32_t(128))});
    if (model.GetMixer().IsValid()) {
        const CValueArray tracks =
            runCommandForValue(L"EnumElements", CValueArray{CValue(model.GetName() + L".Mixer.AnimTracks")});
        for (const CValue& track : tracks)
            runCommand(L"DeleteObj", CValueArray{track});
    }
    runCommand(L"DeselectAll");
}

X3DObject findObjectNamed(const X3DObject& root, const CString& name) {
    // An empty name acts as no filter in the host's search, so it would match some arbitrary
    // object instead of none.
    if (name.IsEmpty())
        return X3DObject();
    // The host's search reads * as a wildcard: "Arm*" could return "ArmLeft". Names containing it
    // are therefore compared literally, object by object, below.
    if (name.FindString(L"*") == CString::npos)
        return root.FindChild(name, CString(), CStringArray(), true);
    CStringArray families;
    families.Add(kv3DObjectFamily);
    for (const CRef& ref : root.FindChildren(CString(), CString(), families, true)) {
        const X3DObject object(ref);
        if (object.GetName() == name)
            return object;
    }
    return X3DObject();
}

CStatus deleteObject(const CString& nameOrPath) { return runCommand(L"DeleteObj", CValueArray{CValue(nameOrPath)}); }

// The B: prefix addresses the object with its branch, so its children go too. True means that the
// object was found; the status of the deletion itself is not passed on.
bool deleteSceneObjectByName(const CString& name) {
    const X3DObject found = Application().GetActiveSceneRoot().FindChild(name, CString(), CStringArray(), true);
    if (!found.IsValid())
        return false;
    runCommand(L"DeleteObj", CValueArray{CValue(L"B:" + name)});
    return true;
}

CStatus frameModels(const CString& propertyName) {
    CRefArray models;
    findModelsWithProperty(models, propertyName, false);
    for (const CRef& ref : models) {
        runCommand(L"SelectObj", CValueArray{CValue(Model(ref).GetName()), CValue(L"BRANCH")});
    }
    if (models.GetCount() > 0) {
        runCommand(L"FrameAll", CValueArray{CValue(false)});
    } else {
        runCommand(L"FrameAll");
    }
    // The status returned is that of this last command, so a failed selection or framing does not
    // show in it.
    return runCommand(L"DeselectAll");
}

// labels must hold at least columns entries. The grid is fetched by name once its parameter
// exists, and the column count is set before the columns are labelled.
GridData addLabelledGrid(CustomProperty& cp, const CString& name, const wchar_t* const* labels, int32_t columns,
                         int32_t rows) {
    Parameter param;
    cp.AddGridParameter(name, param);
    GridData grid = cp.GetGridData(name);
    grid.PutColumnCount(columns);
    grid.PutRowCount(rows);
    for (int32_t c = 0; c < columns; ++c)
        grid.PutColumnLabel(c, labels[c]);
    return grid;
}

// An event may come from the page itself or from one of its parameters; in the second case the
// page is the parameter's parent.
CustomProperty pageOfEvent(const PPGEventContext& context) {
    const CRef source = context.GetSource();
    return CustomProperty(source.IsA(kvParameterID) ? KVObject(source).GetParent() : source);
}

bool stringArrayContains(const CStringArray& array, const CString& text) {
    for (const CString& s : array) {
        if (s == text)
            return true;
    }
    return false;
}

// end is exclusive, and an end of 0, a negative one or one past the text means up to the end:
// "LeftArm" with 4, 0 gives "Arm" and with 0, 4 gives "Left". A negative start turns into a huge
// unsigned number and so gives an empty string.
CString substring(const CString& text, int32_t start, int32_t end) {
    const size_t length = text.Length();
    const size_t from = static_cast<uint32_t>(start);
    if (from >= length)
        return CString();
    const size_t to = (end <= 0 || static_cast<size_t>(end) > length) ? length : static_cast<size_t>(end);
    if (to <= from)
        return CString();
    return text.GetSubString(from, to - from);
}

int32_t warnUser(const CString& text) {
    Application app;
    app.LogMessage(text, kvWarningMsg);
    int32_t button = 0;
    app.GetUIToolkit().MsgBox(text, 48, L"NVTRetarget", button);
    return button;
}

CString browseForFile(const CString& filter, const CString& title, const CString& initialFolder, bool open) {
    CComAPIHandler toolkit;
    toolkit.CreateInstance(L"KVO.UIToolkit");
    CComAPIHandler browser(toolkit.GetProperty(L"FileBrowser"));
    // The filter, title and folder must be set before the dialog is shown, and the chosen path is
    // read back from the same browser object afterwards.
    browser.PutProperty(L"Filter", filter);
    browser.PutProperty(L"DialogTitle", title);
    browser.PutProperty(L"InitialDirectory", initialFolder);
    CValue unused;
    browser.Call(open ? L"ShowOpen" : L"ShowSave", unused);
    return CString(browser.GetProperty(L"FilePathName"));
}

bool pickModel(const CString& prompt, Model& out) {
    CValue result;
    Application().ExecuteCommand(L"PickObject", CValueArray{CValue(prompt), CValue(prompt)}, result);
    const CValueArray picked(result);
    // The count is tested first so that a short result is not indexed. On false, out keeps its
    // earlier value.
    if (picked.GetCount() < 3 || static_cast<int32_t>(picked[0]) < 1)
        return false;
    const CRef object(picked[2]);
    out = object.IsA(kvModelID) ? Model(object) : ProjectItem(object).GetModel();
    return true;
}

bool inspectObject(const CString& object, const CString& keywords, const CString& title, const CValue& mode,
                   bool throwFlag) {
    const CValue cancelled = runCommandForValue(
        L"InspectObj", CValueArray{CValue(object), CValue(keywords), CValue(title), mode, CValue(throwFlag)});
    // The command reports whether the user cancelled, so the answer is inverted: true means the
    // dialog was accepted.
    return !static_cast<bool>(cancelled);
}

// The old setting is read before it is overwritten and returned, so a caller can switch logging
// off and later pass the returned value back to restore it.
bool setCommandLogging(bool on) {
    const wchar_t* const preference = L"preferences.scripting.cmdlog";
    const bool previous = runCommandForValue(L"GetValue", CValueArray{CValue(preference)});
    runCommand(L"SetValue", CValueArray{CValue(preference), CValue(on)});
    return previous;
}

// Adds or removes whole turns until a lies within half a turn of ref, which keeps successive
// angles free of jumps. With a = -3.1 and ref = 3.1 the difference is -6.2, so one turn is added
// and a becomes about 3.183. Infinite or NaN input returns a unchanged.
double unwrapAngle(double a, double ref) {
    const double kHalfTurn = 3.14159265359;
    const double kTurn = 6.2831853071796;
    const double difference = a - ref;
    if (!std::isfinite(difference))
        return a;
    // Far-off angles are first brought near ref in one step; the turn-by-turn
    // loops below would take too long, or never end once a turn is lost in
    // the rounding of a huge angle.
    if (std::fabs(difference) > 1024.0 * kTurn)
        a = ref + std::remainder(difference, kTurn);
    // After the reduction above at most about 1024 turns remain, so the limit of 2048 does not cut
    // a normal run short; it only guarantees an end.
    for (int i = 0; i < 2048 && a - ref > kHalfTurn; ++i)
        a -= kTurn;
    for (int i = 0; i < 2048 && a - ref < -kHalfTurn; ++i)
        a += kTurn;
    return a;
}

void toEulerXYZ(const MATH::CTransformation& xf, double out[3]) {
    const MATH::CQuaternion r = xf.GetRotation().GetQuaternion();
    Quat q;
    q.set(r.GetX(), r.GetY(), r.GetZ(), r.GetW());
    Quat::toEulerXYZ(q, out);
    for (int i = 0; i < 3; ++i) {
        // Quat::toEulerXYZ gives angles from 0 up to a full turn; the upper half is moved to
        // negative values, so 4.712 becomes about -1.571. The two full-turn constants differ
        // slightly, so a negative angle comes back about 3e-9 larger than it was.
        if (out[i] > 3.14159265358979)
            out[i] -= 6.283185307179586;
    }
}

// Scaling is ignored, so this inverts only rotation and translation. For a quarter turn about Z
// with translation (1, 0, 0) the result is the opposite turn with translation (0, 1, 0), which the
// original pose maps back to the origin.
MATH::CTransformation invertRigidTransform(const MATH::CTransformation& xf) {
    QuatPose pose = QuatPose::fromTransformation(xf);
    pose.invert();
    MATH::CTransformation result;
    // The host quaternion takes its scalar first, while Quat stores it last.
    result.SetRotationFromQuaternion(MATH::CQuaternion(pose.q.w, pose.q.x, pose.q.y, pose.q.z));
    result.SetTranslationFromValues(pose.t.x, pose.t.y, pose.t.z);
    return result;
}
