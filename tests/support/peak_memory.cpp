#include "tests/support/peak_memory.h"

#include <fstream>
#include <string>

namespace mv::test {

namespace {

// A "Vm...:   1234 kB" line of a process's status file, in bytes.
std::int64_t StatusBytes(const std::string& key, const std::string& process = "self") {
    std::ifstream status("/proc/" + process + "/status");
    std::string word;
    while (status >> word) {
        if (word == key + ":") {
            std::int64_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
    }
    return 0;
}

} // namespace

PeakMemory::PeakMemory() {
    // "5" resets the high-water mark to the current size (Linux 4.0 on).
    // Where it cannot, the mark still holds the peak of this process so
    // far, which only errs on the strict side.
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = StatusBytes("VmRSS");
}

std::int64_t PeakMemory::Growth() const { return StatusBytes("VmHWM") - start_; }

std::int64_t PeakResidentBytes(pid_t pid) { return StatusBytes("VmHWM", std::to_string(pid)); }

} // namespace mv::test
