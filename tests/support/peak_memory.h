#pragma once
// How much memory a step of a test needed at most: the high-water mark of
// this process's resident memory is reset when a PeakMemory is made, and
// Growth() tells how far it rose above the resident size of that moment.
// Meant for generous bounds ("an endless input does not pile up"), never for
// exact sizes.

#include <cstdint>
#include <sys/types.h>

namespace mv::test {

// The high-water mark of the resident memory of a running process (a
// child this test started), in bytes; 0 when it cannot be read.
std::int64_t PeakResidentBytes(pid_t pid);

class PeakMemory {
public:
    PeakMemory();
    // Bytes the high-water mark rose above the resident size at construction.
    std::int64_t Growth() const;

private:
    std::int64_t start_ = 0;
};

} // namespace mv::test
