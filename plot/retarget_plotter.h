// RetargetPlotter: turns a model's live retarget into function-curve keys on
// the rig over the frames [start, end) and then removes the live set-up.
#pragma once

#include <cstdint>

#include "kvo/kvo.h"

class RetargetPlotter {
public:
    RetargetPlotter(KVO::Model model, bool preserve, bool inflection, bool interval, int32_t step, int32_t start,
                    int32_t end);
    ~RetargetPlotter();
    RetargetPlotter(const RetargetPlotter&) = delete;
    RetargetPlotter& operator=(const RetargetPlotter&) = delete;

    // Runs the whole plot; call it once.
    void plot();

private:
    int32_t start;
    int32_t end;
    bool preserve;
    bool inflection;
    bool interval;
    int32_t step;
    KVO::Model model;
};
