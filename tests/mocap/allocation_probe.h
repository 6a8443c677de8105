// Records the largest single allocation made through operator new while a
// probe is alive, so that tests can check a reader never allocates more than
// the input it was given can justify.
#pragma once

#include <cstddef>

class AllocationProbe {
public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;
    // Largest single request since the probe was made.
    size_t largest() const;
};
