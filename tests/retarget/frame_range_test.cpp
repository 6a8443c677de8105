// The last scene frame of a live retarget at the page's playback speed.
#include <gtest/gtest.h>

#include "kvo/host.h"
#include "retarget/retarget_frame_range.h"
#include "retarget/retarget_op_state.h"

using namespace KVO;

TEST(RetargetEndFrame, FirstFrameThatReachesTheLastCachedFrame) {
    Host::ResetSession();
    CustomProperty page = Application().GetActiveSceneRoot().AddModel(L"Rig").AddCustomProperty(L"Adjust");
    Parameter speed;
    page.AddParameter(L"Speed", CValue::kvDouble, kvPersistable, L"", L"", CValue(1.0), speed);
    struct Case {
        double speed;
        int32_t frames;
        int32_t end;
    };
    // The end is where cached frame frames - 1 is reached, counted from scene frame 1. At speed 2,
    // 99 cached steps take 49.5 frames, rounded up to 50: end 51. At speed 0.01, frame 191 is at
    // cached time 1.9, so the last frame, 2, counts as reached 0.1 early. Without frames the end
    // is the start.
    const Case cases[] = {{1.0, 100, 100}, {2.0, 100, 51}, {0.5, 100, 199}, {3.0, 100, 34},
                          {1.0, 1, 1},     {2.0, 0, 1},    {0.01, 3, 191}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        SCOPED_TRACE(c.frames);
        RetargetOpState state;
        state.adjustPage = page;
        state.startFrame = 1;
        state.frameCount = c.frames;
        speed.PutValue(CValue(c.speed));
        EXPECT_EQ(getRetargetEndFrame(state), c.end);
    }
}
