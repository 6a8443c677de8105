/*
 * Draws straight two-point lines in the scene, either fixed or following two objects. The fixed
 * form creates a degree 1 curve and colours it. The following form starts from such a curve with
 * placeholder ends and connects a scripted operator to it, whose script rewrites both points from
 * the objects' global transforms whenever it is evaluated.
 */
#include "core/connection_line.h"

using namespace KVO;

// The function is named after the operator plus "_Update", and its parameters follow the order in
// which the ports are added. Curve points are stored in the line's own space, hence the mapping:
// with an unrotated, unscaled line at x = 10, an object at x = 12 gives a point at x = 2. The
// edited array is assigned back so that the geometry receives it.
const wchar_t* const kConnectionLineScript =
    L"var pos1 = KVOMath.CreateVector3();\n"
    L"var pos2 = KVOMath.CreateVector3();\n"
    L"function ConnectionLine_Update(ctx, Out, InLineGlobal, InGlobal1, InGlobal2)\n"
    L"{\n"
    L"    var geometry = Out.Value.Geometry;\n"
    L"    var a = geometry.Points.PositionArray;\n"
    L"    InGlobal1.Value.Transform.GetTranslation(pos1);\n"
    L"    InGlobal2.Value.Transform.GetTranslation(pos2);\n"
    L"    KVOMath.MapWorldPositionToObjectSpace(InLineGlobal.Value.Transform, pos1);\n"
    L"    KVOMath.MapWorldPositionToObjectSpace(InLineGlobal.Value.Transform, pos2);\n"
    L"    a[0] = pos1.x; a[1] = pos1.y; a[2] = pos1.z;\n"
    L"    a[3] = pos2.x; a[4] = pos2.y; a[5] = pos2.z;\n"
    L"    geometry.Points.PositionArray = a;\n"
    L"}\n";

namespace {

// Port flags and instance of every port of the operator.
constexpr int32_t kAnyInstance = -1;
constexpr int32_t kNoPortFlags = 0;
constexpr int32_t kSecondaryShapeMode = 4;

}  // namespace

// AddNurbsCurve fills line, so naming and colouring must come after it. The fourth coordinate of
// each point is its weight, 1 for both, and the two knots 0 and 1 span the single segment.
void createLineCurve(X3DObject& line, const X3DObject& parent, const double first[3], const double second[3],
                     const CString& name, const CValue& colour) {
    MATH::CVector4Array points;
    points.Add(MATH::CVector4(first[0], first[1], first[2], 1.0));
    points.Add(MATH::CVector4(second[0], second[1], second[2], 1.0));
    const CDoubleArray knots{0.0, 1.0};
    const bool closed = false;
    const int32_t degree = 1;
    const int32_t parameterization = 1;
    const int32_t nurbsFormat = 0;
    X3DObject(parent).AddNurbsCurve(points, knots, closed, degree, parameterization, nurbsFormat, name, line);
    line.PutName(name);
    Property display = line.AddProperty(L"Display Property", false, L"Display");
    display.PutParameterValue(L"wirecol", colour);
}

void createConnectionLine(X3DObject& line, const X3DObject& parent, const X3DObject& first, const X3DObject& second,
                          int32_t colour) {
    // Placeholder ends, kept distinct so the curve starts with a real length; the operator
    // replaces them.
    const double origin[3] = {0.0, 0.0, 0.0};
    const double unit[3] = {1.0, 1.0, 1.0};
    createLineCurve(line, parent, origin, unit, CString(), CValue(colour));

    Application app;
    CustomOperator op = app.GetFactory().CreateScriptedOp(L"ConnectionLine", kConnectionLineScript, L"JScript");
    const int32_t mainGroup = op.AddPortGroup(L"MainGroup", 1, 1, CString(), CString());
    op.AddOutputPort(line.GetActivePrimitive(), L"OutCurve", mainGroup, kAnyInstance, kNoPortFlags);
    // The line's own transform is an input too, because the script needs it to keep the ends on
    // the objects when the line itself is moved.
    op.AddInputPort(line.GetKinematics().GetGlobal().GetRef(), L"InLineGlobal", mainGroup, kAnyInstance, kNoPortFlags);
    const int32_t objectGroup = op.AddPortGroup(L"ObjectGroup", 1, 1, CString(), CString());
    op.AddInputPort(first.GetKinematics().GetGlobal().GetRef(), L"InGlobal1", objectGroup, kAnyInstance, kNoPortFlags);
    op.AddInputPort(second.GetKinematics().GetGlobal().GetRef(), L"InGlobal2", objectGroup, kAnyInstance, kNoPortFlags);
    // Connected only after all four ports exist, since the script reads every one of them.
    op.Connect(kSecondaryShapeMode);

    CValue unused;
    // Keeps the line from being picked in the viewport in place of the objects it joins.
    app.ExecuteCommand(L"SetValue",
                       CValueArray{CValue(line.GetFullName() + L".visibility.selectability"), CValue(false)}, unused);
}
