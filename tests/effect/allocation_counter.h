#pragma once
#include <atomic>

namespace effecttest {
extern std::atomic<bool> countingAllocations;
extern std::atomic<long> allocationCount;

// Allocations made through operator new while the guard lives.
class AllocationScope {
public:
    AllocationScope() {
        allocationCount = 0;
        countingAllocations = true;
    }
    ~AllocationScope() { countingAllocations = false; }
    long count() const { return allocationCount.load(); }
};
}  // namespace effecttest
