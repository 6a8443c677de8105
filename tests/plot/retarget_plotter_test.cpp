// RetargetPlotter on the test bipeds (chain-bone and plain limbs, up-vector
// nulls, a semi-free chain with in-between joints, decomposition targets on
// the hips): the key times a reduced channel gets, a plot at every frame
// giving back the live result, a reduced plot keying every driven object,
// one evaluation of the scene per frame and pass, and the plot page.
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/scene_utilities.h"
#include "kvo/host.h"
#include "model/glue_map.h"
#include "plot/plot_retarget_page.h"
#include "plot/retarget_plotter.h"
#include "retarget/retarget_rigs.h"

// Declares the exported callbacks of the command and the page, so that the fixture can hand their
// addresses to the host when it registers them.
#define PLOT_CALLBACK(name) KVO_PLUGIN_EXPORT KVO::CStatus name(KVO::CRef&);
PLOT_CALLBACK(PlotRetargetMotion_Init)
PLOT_CALLBACK(PlotRetargetMotion_Execute)
PLOT_CALLBACK(PlotRetargetPPG_Define)
PLOT_CALLBACK(PlotRetargetPPG_DefineLayout)
PLOT_CALLBACK(PlotRetargetPPG_PPGEvent)
#undef PLOT_CALLBACK

using namespace KVO;
using KVO::MATH::CQuaternion;
using KVO::MATH::CTransformation;

namespace {

// ------------------------------------------------------------ key times

struct KeyTimesCase {
    const char* what;
    std::vector<double> values;
    // Initialised in the order preserve source keys, key peaks and inflections, key at intervals,
    // interval size.
    PlotKeyRules rules;
    std::vector<uint8_t> contact;  // empty: none
    // Kept apart from an empty source list: when false, a null pointer is passed, and preserving
    // then falls back to peaks unless the interval switch is on.
    bool hasSource;
    // Already counted from the first sample of the plot: the values 1 and 4 come back as key times
    // 1 and 4.
    std::vector<double> source;
    // Ascending times counted from the first sample. They can lie beyond the last sample, as a
    // late source key is kept.
    std::vector<double> expected;
};

// A constant slope has neither peaks nor inflections, so the keys found on it come from the
// interval, the source or the contacts alone.
const std::vector<double> kRamp10 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
// A peak (sample 3), an inflection on the way down (6) and a valley (7).
const std::vector<double> kWave10 = {0, 4, 8, 10, 8, 4, 0, -2, 0, 4};

// The switches add up to one ascending list without duplicates, with the first and last sample in
// it in every case. On kWave10 the second differences at samples 4, 5 and 6 are -2, 0 and 2, so
// the change of curvature shows at 6. In the noise case the values spread over 9e-8 around 1,
// which has to count as standing still.
TEST(PlotKeyTimes, ChosenPerSwitch) {
    const KeyTimesCase cases[] = {
        {"interval 3 over 10 frames", kRamp10, {false, false, true, 3}, {}, false, {}, {0, 3, 6, 9}},
        {"interval 4: the last frame is always keyed", kRamp10, {false, false, true, 4}, {}, false, {}, {0, 4, 8, 9}},
        {"interval beyond the range: the ends", kRamp10, {false, false, true, 50}, {}, false, {}, {0, 9}},
        {"peaks, valleys and inflections", kWave10, {false, true, false, 1}, {}, false, {}, {0, 3, 6, 7, 9}},
        {"source keys at motion frames 2 and 5, state start 100, plot start 101",
         kRamp10,
         {true, false, false, 1},
         {},
         true,
         {1, 4},
         {0, 1, 4, 9}},
        {"source keys before the start are dropped, those after the end kept for the fit to pass over",
         kRamp10,
         {true, false, false, 1},
         {},
         true,
         {-2, -0.5, 5, 12},
         {0, 5, 9, 12}},
        {"a source key on a frame keyed already enters once",
         kRamp10,
         {true, false, true, 3},
         {},
         true,
         {3, 6},
         {0, 3, 6, 9}},
        {"preserve without source keys: peaks, valleys and inflections instead",
         kWave10,
         {true, false, false, 1},
         {},
         false,
         {},
         {0, 3, 6, 7, 9}},
        {"preserve without source keys beside the interval: no peaks",
         kWave10,
         {true, false, true, 5},
         {},
         false,
         {},
         {0, 5, 9}},
        {"contact frames",
         kRamp10,
         {false, false, true, 50},
         {0, 0, 1, 1, 0, 0, 0, 1, 0, 0},
         false,
         {},
         {0, 2, 3, 7, 9}},
        {"one frame", {5}, {false, true, true, 3}, {}, false, {}, {0}},
        {"a channel that moves by rounding noise only has no peaks",
         {1, 1 + 3e-8, 1 - 2e-8, 1 + 5e-8, 1, 1 - 4e-8, 1 + 1e-8, 1, 1 + 2e-8, 1},
         {true, true, false, 1},
         {},
         false,
         {},
         {0, 9}},
    };
    for (const KeyTimesCase& c : cases) {
        SCOPED_TRACE(c.what);
        CDoubleArray source;
        for (double s : c.source)
            source.Add(s);
        // An empty contact list becomes null, meaning no contact information. The source pointer
        // depends on hasSource and not on the number of keys.
        const std::vector<double> times =
            choosePlotKeyTimes(c.values.data(), static_cast<int32_t>(c.values.size()), c.rules,
                               c.contact.empty() ? nullptr : c.contact.data(), c.hasSource ? &source : nullptr);
        // Exact comparison of doubles is sound here because the expected times are small whole
        // numbers.
        EXPECT_EQ(times, c.expected);
    }
}

// A step counts only when the interval switch is on, so 7 without it reduces nothing. With the
// switch on, step 1 keys every sample and leaves nothing to reduce, even if the other two switches
// are set; with it off, step 1 is ignored and either of the others is enough.
TEST(PlotKeyTimes, ReductionIsOffOnlyWithoutSwitchesOrAtStepOne) {
    EXPECT_FALSE((PlotKeyRules{false, false, false, 7}.reducing()));
    EXPECT_FALSE((PlotKeyRules{false, false, true, 1}.reducing()));
    EXPECT_FALSE((PlotKeyRules{true, true, true, 1}.reducing()));
    EXPECT_TRUE((PlotKeyRules{false, false, true, 2}.reducing()));
    EXPECT_TRUE((PlotKeyRules{true, false, false, 1}.reducing()));
    EXPECT_TRUE((PlotKeyRules{false, true, false, 1}.reducing()));
}

// ------------------------------------------------------------ the plotter

int g_spyUpdates = 0;
// Update callback of PlotSpyOp: it counts and writes no output. The counter is shared by the whole
// run, so it is set to zero just before the stretch being measured.
CStatus spyUpdate(CRef&) {
    ++g_spyUpdates;
    return CStatus::OK;
}

CValue ref(const CBase& item) { return CValue(item.GetRef()); }

// Starts at 1, leaving out the first object found. The pose comparisons pair entries by index, so
// they depend on this order staying the same from one call to the next.
std::vector<X3DObject> objectsUnder(const Model& model) {
    CStringArray families;
    families.Add(kv3DObjectFamily);
    const CRefArray found = model.FindChildren(L"", L"", families, true);
    std::vector<X3DObject> out;
    for (int32_t i = 1; i < found.GetCount(); ++i)
        out.push_back(X3DObject(found[i]));
    return out;
}

// A channel whose source is not a function curve, for instance one still driven by an operator,
// counts as having no keys.
int32_t keyCount(const X3DObject& object, const wchar_t* channel) {
    const FCurve curve(object.GetKinematics().GetLocal().GetParameter(channel).GetSource());
    return curve.IsValid() ? curve.GetNumKeys() : 0;
}

// The validity test sits in the loop condition, so a channel without a curve gives an empty list.
std::vector<double> keyFrames(const X3DObject& object, const wchar_t* channel) {
    std::vector<double> out;
    const FCurve curve(object.GetKinematics().GetLocal().GetParameter(channel).GetSource());
    for (int32_t k = 0; curve.IsValid() && k < curve.GetNumKeys(); ++k)
        out.push_back(curve.GetKeyAtIndex(k).GetTime().GetTime());
    return out;
}

// Largest difference between two global poses: translations, and rotations
// as quaternions (q and -q alike).
double poseDifference(const CTransformation& a, const CTransformation& b) {
    const MATH::CVector3 ta = a.GetTranslation(), tb = b.GetTranslation();
    double d = std::max(
        {std::fabs(ta.GetX() - tb.GetX()), std::fabs(ta.GetY() - tb.GetY()), std::fabs(ta.GetZ() - tb.GetZ())});
    const CQuaternion qa = a.GetRotationQuaternion(), qb = b.GetRotationQuaternion();
    // The same rotation can come back with all four signs turned. For (1, 0, 0, 0) against (-1, 0,
    // 0, 0) this value is 2 and the flipped one 0, and the smaller is taken.
    const double same = std::max({std::fabs(qa.GetW() - qb.GetW()), std::fabs(qa.GetX() - qb.GetX()),
                                  std::fabs(qa.GetY() - qb.GetY()), std::fabs(qa.GetZ() - qb.GetZ())});
    const double flipped = std::max({std::fabs(qa.GetW() + qb.GetW()), std::fabs(qa.GetX() + qb.GetX()),
                                     std::fabs(qa.GetY() + qb.GetY()), std::fabs(qa.GetZ() + qb.GetZ())});
    // Translation units and quaternion components share one number, so a single tolerance covers
    // both. Scaling is not compared.
    return std::max(d, std::min(same, flipped));
}

bool hasProperty(const SceneItem& item, const wchar_t* name) {
    Property p;
    return findPropertyByName(item, name, p);
}

constexpr int32_t kFirst = 1;
constexpr int32_t kLast = 9;  // the source walks over frames 1 to 5 and then stands

// SetUp builds the source only; a test calls retargetOnto to choose and drive its target. The
// usual course is to sample the live result first, then plot, then sample again, because a plot
// that goes through removes the live set-up.
class PlotterTest : public ::testing::Test {
protected:
    void SetUp() override {
        Host::ResetSession();
        retarget_rigs::registerRetargetTypes();
        Host::RegisterNativeCommand(L"PlotRetargetMotion", {PlotRetargetMotion_Init, PlotRetargetMotion_Execute});
        Host::RegisterNativeProperty(L"PlotRetargetPPG", {PlotRetargetPPG_Define, PlotRetargetPPG_DefineLayout,
                                                          PlotRetargetPPG_PPGEvent, nullptr});
        // Only the update callback is given; the spy needs nothing else.
        Host::RegisterNativeOperator(L"PlotSpyOp", {nullptr, spyUpdate, nullptr});
        sourceStructure.reset(test_rigs::loadBipedStructure());
        targetStructure.reset(test_rigs::loadBipedStructure());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use both
        // structures without checking them.
        ASSERT_TRUE(sourceStructure && targetStructure);
        source = retarget_rigs::buildSource(*sourceStructure);
    }
    void TearDown() override { Host::NewScene(); }

    // The target of buildTarget, or one built with its own chain bones.
    void retargetOnto(const std::vector<std::wstring>* chainBones = nullptr) {
        // Passing a list builds a rig with these chain bones and two in-between joints at the
        // chest. Its tagging records are stored here because the Retarget command below needs a
        // tagged target.
        if (chainBones) {
            test_rigs::BipedRigOptions o;
            o.modelName = L"TargetRig";
            o.chainBones = *chainBones;
            o.inBetweenJoints[L"Chest"] = 2;
            target = test_rigs::buildBipedRig(*targetStructure, o);
            retarget_rigs::storeTaggingRecords(target, *targetStructure);
        } else {
            target = retarget_rigs::buildTarget(*targetStructure);
        }
        // Makes the live retarget over kFirst to kLast. A failure here ends this helper and not
        // the calling test.
        ASSERT_TRUE(static_cast<bool>(retarget_rigs::runCommand(
            L"Retarget", {ref(source.model), ref(target.model), CValue(kFirst), CValue(kLast)})));
    }
    // The end is the first frame no longer plotted: the defaults 1 and 10 key the frames 1 to 9.
    void plot(bool preserve, bool inflection, bool interval, int32_t step, int32_t start = kFirst,
              int32_t end = kLast + 1) {
        retarget_rigs::runCommand(L"PlotRetargetMotion", {ref(target.model), CValue(preserve), CValue(inflection),
                                                          CValue(interval), CValue(step), CValue(start), CValue(end)});
    }
    // Globals of every object under the target at every frame of the range.
    // Of a limb's up-vector null only the position counts (it is all the
    // chain takes from it, and all the plot keys).
    std::vector<CTransformation> sampleGlobals() const {
        // Ordered by frame and then by object: with n objects, object i at frame f is entry (f -
        // kFirst) * n + i. The timeline is left at kLast, so a test that cares about the current
        // frame sets it afterwards.
        std::vector<CTransformation> out;
        const std::vector<X3DObject> objects = objectsUnder(target.model);
        for (int32_t f = kFirst; f <= kLast; ++f) {
            Host::SetFrame(f);
            for (const X3DObject& o : objects) {
                CTransformation g = globalNow(o);
                const std::wstring name = o.GetName().Wide();
                // The length test comes first because size() - 3 is unsigned and would wrap around
                // for a shorter name.
                if (name.size() > 3 && name.compare(name.size() - 3, 3, L"_up") == 0)
                    g.SetRotation(MATH::CRotation());
                out.push_back(g);
            }
        }
        return out;
    }
    // Every object the glue drives, with the channels it must be keyed on.
    std::map<std::wstring, std::vector<const wchar_t*>> drivenChannels() const {
        // Reads the stored structure, map and glue back from the rig instead of using what the
        // fixture built. An entry with an empty channel list means that the object is driven but
        // its channels are not settled here.
        std::map<std::wstring, std::vector<const wchar_t*>> out;
        std::unique_ptr<ModelStructure> structure(ModelStructure::createFromGrid(target.model));
        ModelMap map(target.model, structure.get());
        map.readMapProperty();
        std::unique_ptr<GlueMap> glue(GlueMap::readFromRig(target.model));
        // Binding takes the map, so the map must have been read from its property by then.
        glue->bindToRig(target.model, &map);
        const std::vector<const wchar_t*> pos = {L"posx", L"posy", L"posz"};
        const std::vector<const wchar_t*> rot = {L"rotx", L"roty", L"rotz"};
        for (const GlueMocap& m : glue->mocaps) {
            if (!m.object.IsValid())
                continue;
            const std::vector<DecompTarget>& targets = map.nodeMap[static_cast<size_t>(m.node)].decompTargets;
            // The index operator creates an empty entry. A node with decomposition targets is
            // represented by them, and its own object is skipped below.
            for (const DecompTarget& t : targets)
                out[t.object.GetName().Wide()];  // keyed by its mask
            if (!targets.empty())
                continue;
            // The two exclusions leave a position-only glue with three position channels, an
            // orientation-only glue with three rotation channels and any other type with all six.
            std::vector<const wchar_t*>& channels = out[m.object.GetName().Wide()];
            if (m.Type != kGlueOrientationOnly)
                channels.insert(channels.end(), pos.begin(), pos.end());
            if (m.Type != kGluePositionOnly)
                channels.insert(channels.end(), rot.begin(), rot.end());
        }
        // Plane objects are expected on position only, and the assignment replaces whatever an
        // earlier entry of that name held.
        for (const GluePlane& p : glue->planes)
            if (p.object.IsValid())
                out[p.object.GetName().Wide()] = pos;
        for (const GlueSpine& s : glue->spines)
            for (const SpineJoint& j : s.joints) {
                // Spine joints get rotation channels unless the object already has channels from
                // the loops above, which then stand.
                std::vector<const wchar_t*>& channels = out[j.object.GetName().Wide()];
                if (channels.empty())
                    channels = rot;
            }
        return out;
    }
    X3DObject named(const std::wstring& name) const { return target.model.FindChild(name, L"", CStringArray(), true); }

    std::unique_ptr<ModelStructure> sourceStructure, targetStructure;
    test_rigs::BipedRig source, target;
};

TEST_F(PlotterTest, EveryFramePlotGivesTheLiveResultAndRemovesTheSetUp) {
    retargetOnto();
    // Taken before the plot: afterwards the operators producing the live poses are gone and there
    // is nothing left to sample.
    const std::map<std::wstring, std::vector<const wchar_t*>> driven = drivenChannels();
    const std::vector<CTransformation> live = sampleGlobals();
    // Sampling left the timeline at kLast; frame 4 is a different value, so the check after the
    // plot shows that the plot puts the frame back.
    Host::SetFrame(4);
    plot(false, false, false, 1);

    EXPECT_EQ(Host::GetFrame(), 4.0);
    EXPECT_FALSE(hasProperty(target.model, L"RetargetAdjustPPG"));
    EXPECT_FALSE(hasProperty(target.model, L"NVTRetargetOp"));
    EXPECT_TRUE(hasProperty(target.model, L"NVTGlue"));  // the tagging stays
    for (const auto& d : driven) {
        SCOPED_TRACE(CString(d.first).GetAsciiString());
        // One key for each of the nine frames, counted for every driven object and channel.
        for (const wchar_t* channel : d.second)
            EXPECT_EQ(keyCount(named(d.first), channel), kLast - kFirst + 1) << CString(channel).GetAsciiString();
    }
    // The hips' decomposition targets hold on all six channels what their
    // drivers put there (the channels a target does not take stay at zero).
    for (const wchar_t* object : {L"rig_mover", L"rig_pelvis"})
        for (const wchar_t* channel : {L"posx", L"posy", L"posz", L"rotx", L"roty", L"rotz"})
            EXPECT_EQ(keyCount(named(object), channel), kLast - kFirst + 1);

    const std::vector<CTransformation> keyed = sampleGlobals();
    ASSERT_EQ(keyed.size(), live.size());
    double worst = 0.0;
    for (size_t i = 0; i < live.size(); ++i)
        worst = std::max(worst, poseDifference(live[i], keyed[i]));
    // Every sampled frame has a key of its own, so interpolation between keys adds no error and
    // the tolerance can be tight.
    EXPECT_LT(worst, 1e-6);
}

TEST_F(PlotterTest, ReducedPlotKeysEveryDrivenObjectWhateverItsLimbIsMadeOf) {
    // The limbs of buildTarget have chain-bone anchors over plain knees and
    // elbows; the second rig a chain-bone knee under a plain thigh.
    const std::vector<std::wstring> kneeOnly = {L"lLeg"};
    // The cast gives both entries one pointer type; a braced list of nullptr and an address would
    // not compile in a range loop. Null selects buildTarget.
    for (const std::vector<std::wstring>* bones : {static_cast<const std::vector<std::wstring>*>(nullptr), &kneeOnly}) {
        SCOPED_TRACE(bones ? "chain-bone knee under a plain thigh" : "chain-bone anchors over plain joints");
        // The new scene drops the rigs of the round before, the source made by SetUp included, so
        // the source has to be built again.
        Host::NewScene();
        source = retarget_rigs::buildSource(*sourceStructure);
        targetStructure.reset(test_rigs::loadBipedStructure());
        retargetOnto(bones);
        const std::map<std::wstring, std::vector<const wchar_t*>> driven = drivenChannels();
        const std::vector<CTransformation> live = sampleGlobals();
        // Step 4 gives at least the keys 1, 5 and 9, to which peaks and inflections add theirs.
        plot(false, true, true, 4);
        for (const auto& d : driven) {
            SCOPED_TRACE(CString(d.first).GetAsciiString());
            for (const wchar_t* channel : d.second) {
                const std::vector<double> frames = keyFrames(named(d.first), channel);
                // Fatal, because front() and back() need entries; two is the least a channel can
                // have when both ends are keyed.
                ASSERT_GE(frames.size(), 2u) << CString(channel).GetAsciiString();
                EXPECT_EQ(frames.front(), kFirst);
                EXPECT_EQ(frames.back(), kLast);
            }
        }
        // The ends are keys on every channel: there the keyed rig stands
        // where the live result did, but for the re-solved limb chains.
        const std::vector<CTransformation> keyed = sampleGlobals();
        // The samples are ordered by frame, so the first perFrame entries are frame kFirst and the
        // last perFrame entries frame kLast. With 20 objects there are 180 entries, and the last
        // frame starts at 160.
        const size_t perFrame = objectsUnder(target.model).size();
        double worst = 0.0;
        for (size_t i = 0; i < perFrame; ++i)
            worst = std::max({worst, poseDifference(live[i], keyed[i]),
                              poseDifference(live[live.size() - perFrame + i], keyed[keyed.size() - perFrame + i])});
        EXPECT_LT(worst, 1e-3);
    }
}

TEST_F(PlotterTest, SceneIsEvaluatedOncePerFrameAndPass) {
    retargetOnto();
    // An always-evaluated operator on an object nothing else reads runs once
    // in every evaluation of the scene.
    CustomOperator spy(Application().GetFactory().CreateObject(L"PlotSpyOp"));
    ASSERT_TRUE(spy.IsValid());
    spy.PutAlwaysEvaluate(true);
    // The spy writes to a null of its own, so the count does not depend on whether anything in the
    // rig asks for its output.
    spy.AddOutputPort(target.model.AddNull(L"spy").GetKinematics().GetLocal(), CString(), -1, -1);
    spy.Connect(kvConstructionModeSecondaryShape);
    const int32_t frames = kLast - kFirst + 1;
    struct Case {
        bool inflection;
        int32_t passes;
    } const cases[] = {{false, 1}, {true, 2}};
    // Without switches the plot makes one pass over the range; with reduction on it makes two.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inflection ? "reduced" : "every frame");
        // The first round's plot removes the live retarget, so the second round needs a new one.
        if (!hasProperty(target.model, L"RetargetAdjustPPG")) {
            ASSERT_TRUE(static_cast<bool>(retarget_rigs::runCommand(
                L"Retarget", {ref(source.model), ref(target.model), CValue(kFirst), CValue(kLast)})));
        }
        // Moves off the plotted range and settles pending evaluations, so that they are not
        // counted as the plot's.
        Host::SetFrame(0);
        refreshModel(target.model);
        g_spyUpdates = 0;
        plot(false, c.inflection, false, 1);
        EXPECT_FALSE(hasProperty(target.model, L"RetargetAdjustPPG"));
        // One evaluation per frame and pass, and one for "Current" put back
        // after each pass.
        EXPECT_LE(g_spyUpdates, c.passes * (frames + 1) + 1);
        // With nine frames the bounds are 9 to 11 for one pass and 18 to 21 for two. Evaluating
        // each frame twice in a single pass would give 18 and break the upper bound.
        EXPECT_GE(g_spyUpdates, c.passes * frames);
    }
}

TEST_F(PlotterTest, RefusalLeavesTheLiveRetargetInPlace) {
    retargetOnto();
    const std::vector<CTransformation> live = sampleGlobals();
    // Sums the keys on the six local channels of all objects, so a key added anywhere on them
    // shows up in one number.
    auto allKeys = [this] {
        int32_t n = 0;
        for (const X3DObject& o : objectsUnder(target.model))
            for (const wchar_t* channel : {L"posx", L"posy", L"posz", L"rotx", L"roty", L"rotz"})
                n += keyCount(o, channel);
        return n;
    };
    const int32_t keysBefore = allKeys();
    // Built directly instead of through the command, so that the refusal text can be read. The
    // interval switch is on with size 0, which cannot be stepped.
    RetargetPlotter plotter(target.model, false, false, true, 0, kFirst, kLast + 1);
    EXPECT_EQ(plotter.refusal(), L"Cannot plot TargetRig: the interval size must be 1 or more (it is 0).");
    // Called in spite of the refusal: it has to show the message and leave the scene as it was.
    plotter.plot();
    EXPECT_TRUE(hasProperty(target.model, L"RetargetAdjustPPG"));
    EXPECT_EQ(allKeys(), keysBefore);
    const std::vector<CTransformation> after = sampleGlobals();
    double worst = 0.0;
    for (size_t i = 0; i < live.size(); ++i)
        worst = std::max(worst, poseDifference(live[i], after[i]));
    // Much tighter than for plotted poses, because the same live set-up is evaluated again and no
    // keys come in between.
    EXPECT_LT(worst, 1e-12);
    ASSERT_FALSE(Host::MessageBoxes().empty());
    EXPECT_EQ(Host::MessageBoxes().back().text, plotter.refusal());
}

// The frame passes step the timeline through a CurrentFrameGuard: however
// a pass ends (a failure thrown out of it included) "Current" is put back.
TEST_F(PlotterTest, CurrentFrameIsPutBackWhenAPassStopsEarly) {
    retargetOnto();
    // Set before the guard is made, so 7 is the value to restore. The loop moves the timeline to
    // 1, 2 and 3 and stops there.
    Host::SetFrame(7);
    try {
        CurrentFrameGuard current(target.model);
        for (int32_t f = kFirst; f <= kLast; ++f) {
            current.put(f);
            refreshModel(target.model);
            if (f == 3)
                throw std::runtime_error("stopped");
        }
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(Host::GetFrame(), 7.0);
}

// ------------------------------------------------------------ the page

TEST_F(PlotterTest, PageOpensOnARetargetedModelOnlyAndPlotsOnOk) {
    // Only the target carries a live retarget. Asking for the page on the source must therefore
    // end in a message, without leaving a page property behind.
    retargetOnto();
    showPlotRetargetPage(source.model);
    ASSERT_FALSE(Host::MessageBoxes().empty());
    EXPECT_EQ(Host::MessageBoxes().back().text, L"Select a model with retargetted motion.");
    EXPECT_FALSE(hasProperty(source.model, L"PlotRetargetPPG"));

    // Cancel: the page stays on the model, nothing is plotted.
    Host::AnswerInspect(false);
    showPlotRetargetPage(target.model);
    // Exactly one: the refused request on the source opened no page.
    ASSERT_EQ(Host::Inspects().size(), 1u);
    EXPECT_EQ(Host::Inspects()[0].title, L"Plot TAVRO Keyframes");
    EXPECT_EQ(static_cast<int32_t>(Host::Inspects()[0].mode), 4);
    EXPECT_TRUE(hasProperty(target.model, L"RetargetAdjustPPG"));
    Property found;
    ASSERT_TRUE(findPropertyByName(target.model, L"PlotRetargetPPG", found));
    CustomProperty page(found.GetRef());
    // The page shows its end as the last frame included, 9, unlike the plotter, whose end is one
    // past it.
    EXPECT_EQ(static_cast<int32_t>(page.GetParameterValue(L"Start")), kFirst);
    EXPECT_EQ(static_cast<int32_t>(page.GetParameterValue(L"End")), kLast);
    EXPECT_FALSE(page.GetParameter(L"Start").GetCapabilityFlag(kvKeyable));
    EXPECT_FALSE(page.GetParameter(L"End").GetCapabilityFlag(kvKeyable));

    const PPGLayout layout = page.GetPPGLayout();
    // Each item is written as name, bar, label, so the order, the names and the labels are
    // compared in one go. An item with neither comes out as a bare bar.
    std::vector<std::wstring> items;
    for (int32_t i = 0; i < layout.GetCount(); ++i) {
        const PPGItem item = layout.GetItem(i);
        items.push_back(item.GetName().Wide() + L"|" + item.GetLabel().Wide());
    }
    const std::vector<std::wstring> expected = {L"Settings|Settings",
                                                L"Preserve|Preserve Source Keys",
                                                L"Inflection|Key Peak, Valley and Inflection Points",
                                                L"Interval|Key at Interval Spacing",
                                                L"|",
                                                L"IntervalStep|Interval Size",
                                                L"Start|Start Frame",
                                                L"End|End Frame",
                                                L"|"};
    EXPECT_EQ(items, expected);

    // OK plots with the page's switches up to its "End", included; the page
    // and its interval size stay for the next plot.
    page.PutParameterValue(L"IntervalStep", CValue(int32_t(3)));
    Host::AnswerInspect(true);
    showPlotRetargetPage(target.model);
    EXPECT_FALSE(hasProperty(target.model, L"RetargetAdjustPPG"));
    // From start 1 with step 3 come 1, 4 and 7, and the last frame 9 is added although it is off
    // the step. The test sets only the step, so the interval switch is on by the page's own
    // default.
    const std::vector<double> expectedKeys = {1, 4, 7, 9};
    EXPECT_EQ(keyFrames(named(L"rig_head"), L"rotx"), expectedKeys);
    // Looked up after the plot to show that the page outlives it; the property found here is read
    // again below.
    ASSERT_TRUE(findPropertyByName(target.model, L"PlotRetargetPPG", found));

    // A new live retarget over another range: the range follows it, the
    // interval size stays.
    ASSERT_TRUE(static_cast<bool>(retarget_rigs::runCommand(
        L"Retarget", {ref(source.model), ref(target.model), CValue(int32_t(2)), CValue(int32_t(6))})));
    // Cancelling is enough here: the range is brought up to date when the page is shown, not when
    // it plots.
    Host::AnswerInspect(false);
    showPlotRetargetPage(target.model);
    // Wraps the property found before the new retarget. Reading 2 to 6 from it, where it held 1 to
    // 9, shows that the existing page was updated, and the step of 3 that it was not reset to
    // defaults.
    page = CustomProperty(found.GetRef());
    EXPECT_EQ(static_cast<int32_t>(page.GetParameterValue(L"Start")), 2);
    EXPECT_EQ(static_cast<int32_t>(page.GetParameterValue(L"End")), 6);
    EXPECT_EQ(static_cast<int32_t>(page.GetParameterValue(L"IntervalStep")), 3);

    removePlotRetargetPage(target.model);
    EXPECT_FALSE(hasProperty(target.model, L"PlotRetargetPPG"));
}

}  // namespace
