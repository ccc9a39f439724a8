// Counts heap allocations made through operator new while counting is on,
// so tests can show that a steady frame allocates nothing.
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace effecttest {
std::atomic<bool> countingAllocations{false};
std::atomic<long> allocationCount{0};
}  // namespace effecttest

void* operator new(std::size_t size) {
    if (effecttest::countingAllocations.load(std::memory_order_relaxed))
        effecttest::allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
