// The scene frames a live retarget covers (getRetargetFrameRange is declared
// with the live state).
#pragma once

#include <cstdint>

class RetargetOpState;

// The first whole scene frame, counted from the state's start frame, at
// which the page's "Speed" reaches the last cached frame: start + F - 1 at
// speed 1. The start frame for a cache of one frame or none.
int32_t getRetargetEndFrame(const RetargetOpState& state);
