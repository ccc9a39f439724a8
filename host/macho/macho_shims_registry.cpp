// What the shims keep per image, and give back when it is unloaded: its exit
// handlers (__cxa_atexit), the thread keys whose destructors lie in it and
// the glibc objects behind its mutexes and conds.
#include "host/macho/macho_shims_internal.h"

#include <functional>

#include "host/macho/macho_shims.h"

namespace macho {

namespace libsystem {

Registry& registry() {
    static Registry* r = new Registry();  // lives past every static destructor
    return *r;
}

// __cxa_atexit: kept with the image and run when it is unloaded, while its
// code is still mapped (glibc would run them at exit, after the unmapping).
int cxa_atexit(void (*function)(void*), void* argument, void* image) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.exitHandlers.push_back({function, argument, image});
    return 0;
}

}  // namespace libsystem

namespace {

bool inRange(const void* p, const void* begin, const void* end) {
    return std::less_equal<const void*>()(begin, p) && std::less<const void*>()(p, end);
}

// Each entry of `entries` whose address (`addressOf`) lies in [begin, end),
// in their order: handed to `take`, then erased.
template <typename Entries, typename AddressOf, typename Take>
void takeEntriesIn(Entries& entries, const void* begin, const void* end, AddressOf addressOf, Take take) {
    for (auto i = entries.begin(); i != entries.end();) {
        if (inRange(addressOf(*i), begin, end)) {
            take(*i);
            i = entries.erase(i);
        } else {
            ++i;
        }
    }
}

}  // namespace

void imageUnloading(const void* begin, const void* end) {
    libsystem::Registry& r = libsystem::registry();
    std::vector<libsystem::ExitHandler> run;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        takeEntriesIn(r.exitHandlers, begin, end, [](const auto& h) { return h.image; },
                      [&](const auto& h) { run.push_back(h); });
    }
    // Static destructors first, last registered first: they may still lock
    // the image's mutexes and use its thread keys.
    for (auto i = run.rbegin(); i != run.rend(); ++i) i->function(i->argument);

    std::lock_guard<std::mutex> hold(r.lock);
    takeEntriesIn(r.keys, begin, end, [](const auto& k) { return reinterpret_cast<const void*>(k.second); },
                  [](const auto& k) { pthread_key_delete(k.first); });
    takeEntriesIn(r.mutexes, begin, end, [](const auto& m) { return m.first; }, [](const auto& m) {
        pthread_mutex_destroy(m.second);
        delete m.second;
    });
    takeEntriesIn(r.conds, begin, end, [](const auto& c) { return c.first; }, [](const auto& c) {
        pthread_cond_destroy(c.second);
        delete c.second;
    });
}

}  // namespace macho
