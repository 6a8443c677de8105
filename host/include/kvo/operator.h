// Operators: custom operators registered by a plug-in (<Type>_Init,
// _Update, _Term), scripted operators run by the script engine, their ports,
// and the context an update receives.
//
// Evaluation is pulled: reading a kinematic state (or a parameter, a blob
// through a port) at time t first brings everything upstream up to date.
// Per object: local = base local at t, then the operators writing its local;
// global = local x parent global, then the operators writing its global. An
// operator runs after the operators that write its inputs. Inside _Update, an
// output's GetTransform gives the value before this operator; an output the
// update leaves unwritten keeps that value. Results are cached until time or
// something upstream changes; a parameter an operator reads by name without
// a port does not make it run again.
#pragma once

#include "kvo/scene.h"

namespace KVO {

class Port;

// Construction modes for Operator::Connect (recorded only).
enum kvConstructionMode : int32_t {
    kvConstructionModeDefault = 0,
    kvConstructionModeModeling = 1,
    kvConstructionModeShapeModeling = 2,
    kvConstructionModeAnimation = 3,
    kvConstructionModeSecondaryShape = 4,
};

enum kvPortType : int32_t { kvPortInput = 0, kvPortOutput = 1 };

class Context : public CBase {
public:
    Context() = default;
    explicit Context(const CRef& ref) : CBase(ref, kvContextID) {}

    // The command, menu, property, parameter or operator the callback is for.
    CRef GetSource() const;
    CValue GetAttribute(const CString& name) const;
    CStatus PutAttribute(const CString& name, const CValue& value);
    // Per-instance user data (operators: kept with the instance, never saved).
    CValue GetUserData() const;
    CStatus PutUserData(const CValue& value);

protected:
    Context(const CRef& ref, int32_t classId) : CBase(ref, classId) {}
};

class Port : public CBase {
public:
    Port() = default;
    explicit Port(const CRef& ref) : CBase(ref, kvPortID) {}
    CString GetName() const;
    CRef GetTarget() const;
    int32_t GetIndex() const;
    int32_t GetGroupIndex() const;
    bool IsOutput() const;
    bool IsConnected() const;
};

class Operator : public ProjectItem {
public:
    Operator() = default;
    explicit Operator(const CRef& ref) : ProjectItem(ref, kvOperatorID) {}

    // Connects the ports to their targets; the operator takes part in
    // evaluation from then on.
    CStatus Connect(int32_t constructionMode = kvConstructionModeDefault);
    bool IsConnected() const;
    CRefArray GetInputPorts() const;
    CRefArray GetOutputPorts() const;
    Port GetPort(const CString& name) const;

protected:
    Operator(const CRef& ref, int32_t classId) : ProjectItem(ref, classId) {}
};

class CustomOperator : public Operator {
public:
    CustomOperator() = default;
    // Scripted operators are custom operators too.
    explicit CustomOperator(const CRef& ref) : Operator(ref, kvCustomOperatorID) {}

    CStatus PutAlwaysEvaluate(bool on);
    bool GetAlwaysEvaluate() const;
    // Adds a port group; returns its index.
    int32_t AddPortGroup(const CString& name, int32_t minInstances = 1, int32_t maxInstances = 1,
                         const CString& filter = CString(), const CString& pickMessage = CString(), int32_t flags = 0);
    // group -1: the last group added (or a default group when none).
    CStatus AddOutputPort(const CRef& target, const CString& name = CString(), int32_t group = -1,
                          int32_t instance = -1, int32_t flags = 0);
    CStatus AddInputPort(const CRef& target, const CString& name = CString(), int32_t group = -1, int32_t instance = -1,
                         int32_t flags = 0);
};

class OperatorContext : public Context {
public:
    OperatorContext() = default;
    // Also accepts a command's or page's context: GetTime then gives the
    // current frame.
    explicit OperatorContext(const CRef& ref) : Context(ref, kvContextID) {}

    CTime GetTime() const;
    // The value of input port `index` (in the order ports were added, outputs
    // excluded): a reference for a kinematic state, blob or geometry target
    // (brought up to date first), the value at the evaluated time for a
    // parameter target.
    CValue GetInputValue(int32_t index, int32_t group = -1, int32_t instance = 0) const;
    CValue GetInputValue(const CString& portName) const;
    // The target of the output port being written (a kinematic state, ...).
    CRef GetOutputTarget() const;
    Port GetOutputPort() const;
    // The operator's own parameters (none for the plug-in's operators).
    CValue GetParameterValue(const CString& name) const;
};

class Factory : public CBase {
public:
    Factory() = default;
    explicit Factory(const CRef& ref) : CBase(ref, kvUnknownClassID) {}
    // An unconnected instance of a registered custom operator type; invalid
    // when no plug-in registered that type.
    CRef CreateObject(const CString& typeName);
    // A scripted operator; language "JScript" (run by the script engine). Its
    // update function is "<name>_Update"(ctx, out, in1, in2, ...).
    CustomOperator CreateScriptedOp(const CString& name, const CString& scriptText, const CString& language);
};

}  // namespace KVO
