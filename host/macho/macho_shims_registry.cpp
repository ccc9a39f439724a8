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

}  // namespace

void imageUnloading(const void* begin, const void* end) {
    libsystem::Registry& r = libsystem::registry();
    std::vector<libsystem::ExitHandler> run;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        for (auto i = r.exitHandlers.begin(); i != r.exitHandlers.end();) {
            if (inRange(i->image, begin, end)) {
                run.push_back(*i);
                i = r.exitHandlers.erase(i);
            } else {
                ++i;
            }
        }
    }
    // Static destructors first, last registered first: they may still lock
    // the image's mutexes and use its thread keys.
    for (auto i = run.rbegin(); i != run.rend(); ++i) i->function(i->argument);

    std::lock_guard<std::mutex> hold(r.lock);
    for (auto i = r.keys.begin(); i != r.keys.end();) {
        if (inRange(reinterpret_cast<const void*>(i->second), begin, end)) {
            pthread_key_delete(i->first);
            i = r.keys.erase(i);
        } else {
            ++i;
        }
    }
    for (auto i = r.mutexes.begin(); i != r.mutexes.end();) {
        if (inRange(i->first, begin, end)) {
            pthread_mutex_destroy(i->second);
            delete i->second;
            i = r.mutexes.erase(i);
        } else {
            ++i;
        }
    }
    for (auto i = r.conds.begin(); i != r.conds.end();) {
        if (inRange(i->first, begin, end)) {
            pthread_cond_destroy(i->second);
            delete i->second;
            i = r.conds.erase(i);
        } else {
            ++i;
        }
    }
}

}  // namespace macho
