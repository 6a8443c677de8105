// A small live state for the per-frame tests: ten structure nodes with a
// leg plane (foot, friction) and an arm plane (hand) hanging from a
// semi-free "Spine", a head with a child, a cached walk along +X, an adjustment page with the
// parameters the evaluation reads, and a glue of three records (Hips,
// Spine without a rig object, Head). The state is built the way the first
// evaluation builds it, on a map and glue made here instead of read from
// the rig.
//
//   0 Hips (root)   1 Spine (free)   2 lUpLeg   3 lLeg   4 lFoot
//   5 lArm          6 lForeArm       7 lHand    8 Head   9 HeadTop
//   plane 0: 2 -> 3 -> 4          plane 1: 5 -> 6 -> 7
#pragma once

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "kvo/host.h"
#include "kvo/kvo.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "retarget/retarget_cache_blob.h"
#include "retarget/retarget_op_state.h"

namespace live_test {

using KVO::CString;
using KVO::CValue;
using KVO::MATH::CQuaternion;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

// The values index every array here (rest positions, names, parents, types) as well as the map
// entries and cached samples, so a new node needs a row in each of them at the same place. A row
// left out still compiles: the remaining array elements are zero-initialised, which gives a null
// name and Hips as the parent.
enum Node { kHips, kSpine, kUpLeg, kLeg, kFoot, kArm, kForeArm, kHand, kHead, kHeadTop, kNodes };

inline const CVector3& restPosition(int n) {
    // Built once on the first call and never destroyed before the program ends, so the returned
    // reference stays valid. The index is not checked: passing a root's parent, -1, would read
    // before the array.
    static const CVector3 rest[kNodes] = {{0, 100, 0},  {0, 120, 0},   {10, 95, 0},  {10, 50, 2}, {10, 5, 0},
                                          {20, 150, 0}, {45, 150, -2}, {70, 150, 0}, {0, 170, 0}, {0, 190, 0}};
    return rest[n];
}

inline ModelStructure* makeStructure() {
    // Returns a plain pointer that the caller must own; load() hands it to state->structure.
    auto* s = new ModelStructure(kNodes, 2, L"Test");
    const wchar_t* names[kNodes] = {L"Hips", L"Spine",    L"lUpLeg", L"lLeg", L"lFoot",
                                    L"lArm", L"lForeArm", L"lHand",  L"Head", L"HeadTop"};
    // The foot and the hand name the plane's anchor (2 and 5) as parent, not the middle node.
    // load() therefore has to correct their lengths after measuring each node against its parent.
    const int parents[kNodes] = {-1, 0, 0, 2, 2, 1, 5, 5, 1, 8};
    const int types[kNodes] = {kRootNode,  kFreeNode,  kChainNode,    kChainNode, kPlaneEndNode,
                               kChainNode, kChainNode, kPlaneEndNode, kChainNode, kChainNode};
    for (int n = 0; n < kNodes; ++n) {
        s->nodes[n].name = names[n];
        s->nodes[n].parent = parents[n];
        s->nodes[n].type = types[n];
        s->nodes[n].align = CVector3(0, 0, 1);
        s->nodes[n].roll = CVector3(0, 1, 0);
        s->nodes[n].restPosition = restPosition(n);
    }
    s->nodes[kFoot].friction = true;
    const int planes[2][3] = {{kUpLeg, kLeg, kFoot}, {kArm, kForeArm, kHand}};
    for (int p = 0; p < 2; ++p) {
        StructurePlane& plane = s->planes[p];
        plane.anchor_index = planes[p][0];
        plane.mid = planes[p][1];
        plane.span = planes[p][2];
        // A plane takes the name of its middle node, "lLeg" or "lForeArm", while the adjustment
        // parameters use the name of the end node.
        plane.name = names[planes[p][1]];
        // Bones run from the end of the chain back to the anchor: {4, 3, 2} for the leg.
        plane.bones = KVO::CLongArray{planes[p][2], planes[p][1], planes[p][0]};
    }
    return s;
}

// The cached motion: frame f puts every node at its rest position moved by
// (step x f, 0, 0) plus whatever `moveNode` adds; identity rotations except
// where `turnNode` gives one.
struct Motion {
    int frames = 5;
    int startFrame = 10;
    // With the defaults the last cached frame, index 4, lies 40 units along X from the rest pose.
    double step = 10.0;
    double scaleReference = 1.0;
    // An empty function adds nothing; a set one is added on top of the walk.
    std::function<CVector3(int node, int frame)> moveNode;
    std::function<CQuaternion(int node, int frame)> turnNode;
    // Replaces the default normal (0, 0, 1) instead of adding to it.
    std::function<CVector3(int plane, int frame)> normal;
};

// Samples are laid out by node, then frame, with seven doubles each, so node n at frame f starts
// at 7 * (n * frames + f). With 5 frames, node 4 at frame 2 starts at 154, and the ten nodes fill
// 350 doubles.
inline RetargetCacheData cacheData(const Motion& m) {
    RetargetCacheData d;
    d.frameCount = m.frames;
    d.nodeCount = kNodes;
    d.planeCount = 2;
    d.startFrame = m.startFrame;
    d.scaleReference = m.scaleReference;
    for (int n = 0; n < kNodes; ++n)
        for (int f = 0; f < m.frames; ++f) {
            CVector3 p = restPosition(n);
            p.AddInPlace(CVector3(m.step * f, 0, 0));
            if (m.moveNode)
                p.AddInPlace(m.moveNode(n, f));
            const CQuaternion q = m.turnNode ? m.turnNode(n, f) : CQuaternion();
            // Translation comes first, then the quaternion with W ahead of X, Y and Z.
            // RetargetSetupTest reads the same order back from a real cache.
            for (double v : {p.GetX(), p.GetY(), p.GetZ(), q.GetW(), q.GetX(), q.GetY(), q.GetZ()})
                d.poseSamples.push_back(v);
        }
    // Three doubles per plane and frame, again with the frame running fastest: with 5 frames,
    // plane 1 starts at 15.
    for (int p = 0; p < 2; ++p)
        for (int f = 0; f < m.frames; ++f) {
            const CVector3 v = m.normal ? m.normal(p, f) : CVector3(0, 0, 1);
            for (double c : {v.GetX(), v.GetY(), v.GetZ()})
                d.planeVectors.push_back(c);
        }
    // Each node is matched with the node of the same index.
    for (int n = 0; n < kNodes; ++n)
        d.matches.push_back(n);
    return d;
}

inline KVO::Parameter addParam(KVO::CustomProperty& page, const CString& name, KVO::CValue::DataType type, int32_t caps,
                               const CValue& def, const CValue& min = CValue(), const CValue& max = CValue()) {
    KVO::Parameter p;
    // The limits are passed twice, first as the hard range and then as the suggested one. Where
    // the caller gives none, empty values go in for both.
    page.AddParameter(name, type, caps, L"", L"", def, min, max, min, max, p);
    return p;
}

// The adjustment page with the parameters the live state reads.
inline void addAdjustParameters(KVO::CustomProperty& page) {
    using KVO::CValue;
    const double big = std::numeric_limits<double>::max();
    addParam(page, L"InsertionFrame", CValue::kvInt4, 4, CValue(int32_t(0)));
    addParam(page, L"Speed", CValue::kvDouble, 4, CValue(1.0), CValue(0.01), CValue(big));
    addParam(page, L"Scale", CValue::kvDouble, 4, CValue(1.0), CValue(0.01), CValue(big));
    addParam(page, L"Stride", CValue::kvDouble, 5, CValue(1.0), CValue(0.0), CValue(big));
    addParam(page, L"Ping", CValue::kvInt4, 20, CValue(int32_t(0)));
    // Has to agree with the two planes of makeStructure() and with the name0 and name1 parameters
    // added below.
    addParam(page, L"NumPlanes", CValue::kvInt4, 20, CValue(int32_t(2)));
    addParam(page, L"offsetFeet", CValue::kvBool, 4, CValue(true));
    for (const wchar_t* h : {L"hipX", L"hipY", L"hipZ"})
        addParam(page, h, CValue::kvDouble, 5, CValue(0.0));
    // The value doubles as the prefix of the parameters that follow, such as "SpineRX" and
    // "SpineoffsetChildren".
    addParam(page, L"semiName0", CValue::kvString, 20, CValue(CString(L"Spine")));
    for (const wchar_t* suffix : {L"X", L"Y", L"Z", L"RX", L"RY", L"RZ"})
        addParam(page, CString(L"Spine") + suffix, CValue::kvDouble, 5, CValue(0.0));
    addParam(page, L"SpineoffsetChildren", CValue::kvBool, 4, CValue(true));
    addParam(page, L"SpineAnchorTangentLength", CValue::kvDouble, 5, CValue(1.0));
    addParam(page, L"SpineGoalTangentLength", CValue::kvDouble, 5, CValue(1.0));
    addParam(page, L"NumSemiFree", CValue::kvInt4, 20, CValue(int32_t(1)));
    const wchar_t* spans[2] = {L"lFoot", L"lHand"};
    for (int p = 0; p < 2; ++p) {
        const CString s = spans[p];
        addParam(page, CString(L"name") + CString(std::to_wstring(p)), CValue::kvString, 20, CValue(s));
        for (const wchar_t* suffix : {L"X", L"Y", L"Z", L"Roll"})
            addParam(page, s + suffix, CValue::kvDouble, 5, CValue(0.0));
        addParam(page, s + L"Stretch", CValue::kvDouble, 5, CValue(1.0), CValue(0.1), CValue(2.0));
        addParam(page, s + L"Clamp", CValue::kvBool, 5, CValue(false));
        addParam(page, s + L"Frame", CValue::kvInt4, 4, CValue(int32_t(0)));
        addParam(page, s + L"BlendBack", CValue::kvInt4, 4, CValue(int32_t(4)), CValue(int32_t(0)),
                 CValue(int32_t(2147483647)));
        addParam(page, s + L"Foot", CValue::kvBool, 4, CValue(p == 0));
    }
}

// load() does not add this page. A test that wants it in place before the state is built can call
// this from pageSetup, when hips and head already exist.
inline void addRotationPage(KVO::X3DObject object) {
    KVO::CustomProperty page(object.AddProperty(L"CustomProperty", false, L"RotationOffsetPPG").GetRef());
    for (const wchar_t* a : {L"X", L"Y", L"Z"})
        addParam(page, a, CValue::kvDouble, 5, CValue(0.0), CValue(-180.0), CValue(180.0));
    addParam(page, L"Reduce", CValue::kvDouble, 5, CValue(0.0), CValue(0.0), CValue(1.0));
    addParam(page, L"IsCog", CValue::kvBool, 4, CValue(false));
}

class LiveStateTest : public ::testing::Test {
protected:
    void SetUp() override { KVO::Host::ResetSession(); }

    // Builds the scene records and the state from the motion. Options run
    // on the page before the build (keys, values).
    void load(const Motion& m = Motion(), const std::function<void(KVO::CustomProperty&)>& pageSetup = nullptr,
              double buildTime = 10.0) {
        model = KVO::Application().GetActiveSceneRoot().AddModel(L"Rig");
        hips = model.AddNull(L"rig_hips");
        head = model.AddNull(L"rig_head");
        page = KVO::CustomProperty(model.AddProperty(L"CustomProperty", false, L"RetargetAdjustPPG").GetRef());
        addAdjustParameters(page);
        // Runs once all parameters exist and before the cache is read and the state built, so the
        // build meets the changed values.
        if (pageSetup)
            pageSetup(page);
        blob = KVO::UserDataBlob(model.AddProperty(L"UserDataBlob", false, kRetargetCacheBlobName).GetRef());
        const std::vector<unsigned char> bytes = encodeRetargetCache(cacheData(m));
        blob.PutValue(bytes.data(), static_cast<uint32_t>(bytes.size()));

        state.reset(new RetargetOpState());
        state->structure.reset(makeStructure());
        // A failed ASSERT leaves only load(), not the calling test, which would then go on with a
        // state that was never built.
        ASSERT_TRUE(state->readCache(blob));
        ModelMap* map = new ModelMap();
        map->structure = state->structure.get();
        map->allocateEntries();
        // Assigns just the KVO::Model base of the map; the structure pointer and entries set above
        // stay as they are.
        static_cast<KVO::Model&>(*map) = model;
        // Starts at 1 because the root's parent is -1, which restPosition() cannot take.
        for (int n = 1; n < kNodes; ++n) {
            CVector3 d;
            d.Sub(restPosition(n), restPosition(state->structure->nodes[n].parent));
            map->nodeMap[n].length = d.GetLength();
        }
        // A span's length is the reach of its chain.
        map->nodeMap[kFoot].length = map->nodeMap[kLeg].length + dist(kLeg, kFoot);
        // The loop measured the hand against the upper arm, a straight 50 units. The two segments
        // are sqrt(25² + 2²) = 25.08 each, so the chain reaches 50.16. The forearm's length must
        // already be set here.
        map->nodeMap[kHand].length = map->nodeMap[kForeArm].length + dist(kForeArm, kHand);
        for (int n = 0; n < kNodes; ++n) {
            map->nodeMap[n].align = CVector3(0, 0, 1);
            map->nodeMap[n].roll = CVector3(0, 1, 0);
        }
        GlueMap* glue = new GlueMap();
        glue->mocaps.resize(3);
        glue->mocaps[0].object = hips;
        glue->mocaps[0].node = glue->mocaps[0].tagNode = kHips;
        glue->mocaps[1].node = glue->mocaps[1].tagNode = kSpine;  // no rig object
        glue->mocaps[2].object = head;
        glue->mocaps[2].node = glue->mocaps[2].tagNode = kHead;
        glue->map = map;
        state->build(map, glue, buildTime);
    }

    static double dist(int a, int b) {
        CVector3 d;
        d.Sub(restPosition(a), restPosition(b));
        return d.GetLength();
    }

    void evaluate(double t) {
        // evaluateFrame() takes no time, so setTime() has to come first.
        state->setTime(t);
        state->evaluateFrame();
    }
    CVector3 pos(int n) const { return state->modelMap->nodeMap[n].global.GetTranslation(); }
    CQuaternion rot(int n) const { return state->modelMap->nodeMap[n].global.GetRotationQuaternion(); }
    // Writes the page only. change() also calls the parameter callback, and does so after the
    // write, so that the callback finds the new value on the page.
    void put(const CString& name, const CValue& v) { page.PutParameterValue(name, v); }
    void change(const CString& name, const CValue& v, double t = 10.0) {
        put(name, v);
        onRetargetAdjustParamChanged(*state, page.GetParameter(name), page, t);
    }
    // Keys are (time, value) pairs. With the default linear interpolation, keys {10, 0} and {14,
    // 8} give 4 at time 12.
    KVO::FCurve keyCurve(const CString& name, std::initializer_list<std::pair<double, double>> keys,
                         int32_t interpolation = KVO::kvLinearInterpolation) {
        KVO::FCurve c = page.GetParameter(name).AddFCurve();
        for (const auto& k : keys)
            c.AddKey(k.first, CValue(k.second));
        c.PutInterpolation(interpolation);
        return c;
    }

    KVO::Model model;
    KVO::X3DObject hips, head;
    KVO::CustomProperty page;
    KVO::UserDataBlob blob;
    // Declared last and so destroyed first, while the page and blob handles above still exist.
    std::unique_ptr<RetargetOpState> state;
};

// The tolerance applies to each component, not to the distance between the points.
inline void expectNear(const CVector3& a, const CVector3& b, double eps = 1e-9) {
    EXPECT_NEAR(a.GetX(), b.GetX(), eps);
    EXPECT_NEAR(a.GetY(), b.GetY(), eps);
    EXPECT_NEAR(a.GetZ(), b.GetZ(), eps);
}

}  // namespace live_test
