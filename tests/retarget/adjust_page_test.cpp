// The adjustment page's tabs on the small live state: which planes get a
// tab when a plane's span is missing or named by a single character.

#include <string>
#include <vector>

#include "retarget/live_state_support.h"
#include "retarget/retarget_adjust_page.h"

using namespace live_test;

namespace {

std::vector<std::wstring> tabs(const KVO::CustomProperty& page) {
    std::vector<std::wstring> out;
    const KVO::PPGLayout layout = page.GetPPGLayout();
    for (int32_t i = 0; i < layout.GetCount(); ++i) {
        const KVO::PPGItem item = layout.GetItem(i);
        if (item.GetType() == CString(KVO::kvItemTab))
            out.push_back(item.GetLabel().Wide());
    }
    return out;
}

}  // namespace

class AdjustPageTest : public LiveStateTest {
protected:
    std::vector<std::wstring> build() {
        KVO::Context context;  // no host context: "Refresh" goes nowhere
        KVO::PPGLayout layout = page.GetPPGLayout();
        buildRetargetAdjustLayout(context, page, layout, *state);
        return tabs(page);
    }
};

TEST_F(AdjustPageTest, PlanesWithParametersGetTabsByTheirStructureIndex) {
    load();
    EXPECT_EQ(build(), (std::vector<std::wstring>{L"Global", L"lFoot", L"lHand", L"Spine"}));
    EXPECT_EQ(static_cast<int32_t>(page.GetParameterValue(L"InsertionFrame")), 10);  // the live start frame

    // The first plane without a span object: one plane counted, the second
    // still has its parameters and keeps its tab.
    put(L"NumPlanes", CValue(int32_t(1)));
    put(L"name0", CValue(CString()));
    EXPECT_EQ(build(), (std::vector<std::wstring>{L"Global", L"lHand", L"Spine"}));

    // A span named by one character gets no tab.
    put(L"name1", CValue(CString(L"X")));
    EXPECT_EQ(build(), (std::vector<std::wstring>{L"Global", L"Spine"}));
}

TEST_F(AdjustPageTest, FootFlagsReachPlanesAfterOneWithoutASpan) {
    load();
    // The first plane has no span object, so one plane is counted; the
    // second plane's flag (named by its structure index 1) still reaches it.
    put(L"NumPlanes", CValue(int32_t(1)));
    put(L"name0", CValue(CString()));
    const StructurePlane& hand = state->structure->planes[1];
    const CString handName = state->structure->nodes[hand.span].name;
    ASSERT_EQ(handName, CString(L"lHand"));
    for (const bool flag : {true, false}) {
        put(handName + L"Foot", CValue(flag));
        readFootFlags(page, *state);
        EXPECT_EQ(state->structure->nodes[hand.span].friction, flag);
    }
}
