// The pthread imports over glibc's threads: macOS's mutex, cond, once and
// attribute objects and their static initialisers, its 8-byte thread keys,
// its Mach thread ports and its return codes.
//
// macOS's pthread objects are {long signature; char opaque[...]}: mutex 64
// bytes, cond 48, once 16, attributes 16; the static initialisers set only
// the signature. glibc's are other sizes, all-zero when statically
// initialised. A mutex or cond holds a pointer to its glibc object in its
// first opaque word (zero from the static initialiser): the object is made
// on first use, from what the signature says, and shared through an atomic
// exchange.
#include "host/macho/macho_shims_internal.h"

#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace macho::libsystem {

constexpr long kMutexInit = 0x32AAABA7;
constexpr long kMutexErrorCheckInit = 0x32AAABA1;
constexpr long kMutexRecursiveInit = 0x32AAABA2;
constexpr long kMutexFirstFitInit = 0x32AAABA3;
constexpr long kMutexSignature = 0x4D555458;  // "MUTX", a mutex made by pthread_mutex_init
constexpr long kCondInit = 0x3CB0B1BB;
constexpr long kCondSignature = 0x434F4E44;   // "COND"
constexpr long kMutexAttrSignature = 0x4D545841;  // "MTXA"
constexpr int kMacMutexNormal = 0, kMacMutexErrorCheck = 1, kMacMutexRecursive = 2;

struct MacMutex {
    long signature;
    std::atomic<pthread_mutex_t*> real;
    char rest[48];
};
struct MacCond {
    long signature;
    std::atomic<pthread_cond_t*> real;
    char rest[32];
};
struct MacMutexAttr {
    long signature;
    int type;
    int rest;
};
struct MacOnce {
    long signature;
    pthread_once_t real;  // zero from the static initialiser: PTHREAD_ONCE_INIT
    int rest;
};
static_assert(sizeof(MacMutex) == 64 && sizeof(MacCond) == 48 && sizeof(MacMutexAttr) == 16 && sizeof(MacOnce) == 16,
              "macOS x86_64 pthread sizes");
static_assert(PTHREAD_ONCE_INIT == 0, "glibc's once initialiser is zero");

namespace {

// Return codes of pthread functions: the numbers that differ (macOS's
// <sys/errno.h> against Linux's). The rest (EINVAL, EBUSY, ENOMEM, EPERM,
// EINTR, ERANGE, ENOENT) are the same on both.
int macErrno(int linux) {
    switch (linux) {
    case EAGAIN: return 35;
    case ETIMEDOUT: return 60;
    case EDEADLK: return 11;
    case ENOTSUP: return 45;
    case EOVERFLOW: return 84;
    default: return linux;
    }
}

pthread_mutex_t* newMutex(int macType) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, macType == kMacMutexRecursive    ? PTHREAD_MUTEX_RECURSIVE
                                     : macType == kMacMutexErrorCheck ? PTHREAD_MUTEX_ERRORCHECK
                                                                      : PTHREAD_MUTEX_NORMAL);
    auto* m = new pthread_mutex_t;
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return m;
}

// The glibc mutex of a macOS mutex; nullptr for one never initialised.
pthread_mutex_t* realMutex(MacMutex* m) {
    if (pthread_mutex_t* r = m->real.load(std::memory_order_acquire)) return r;
    int type = 0;
    switch (m->signature) {
    case kMutexInit:
    case kMutexFirstFitInit: type = kMacMutexNormal; break;
    case kMutexErrorCheckInit: type = kMacMutexErrorCheck; break;
    case kMutexRecursiveInit: type = kMacMutexRecursive; break;
    default: return nullptr;
    }
    pthread_mutex_t* made = newMutex(type);
    pthread_mutex_t* expected = nullptr;
    if (m->real.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        remember(&Registry::mutexes, m, made);
        return made;
    }
    pthread_mutex_destroy(made);
    delete made;
    return expected;
}

pthread_cond_t* realCond(MacCond* c) {
    if (pthread_cond_t* r = c->real.load(std::memory_order_acquire)) return r;
    if (c->signature != kCondInit) return nullptr;
    auto* made = new pthread_cond_t;
    pthread_cond_init(made, nullptr);
    pthread_cond_t* expected = nullptr;
    if (c->real.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        remember(&Registry::conds, c, made);
        return made;
    }
    pthread_cond_destroy(made);
    delete made;
    return expected;
}

}  // namespace

int mutexattr_init(MacMutexAttr* a) {  // 16 bytes on macOS, 4 on glibc: kept in the mac object
    a->signature = kMutexAttrSignature;
    a->type = kMacMutexNormal;
    return 0;
}
int mutexattr_destroy(MacMutexAttr* a) { a->signature = 0; return 0; }
int mutexattr_settype(MacMutexAttr* a, int type) {  // macOS: NORMAL 0, ERRORCHECK 1, RECURSIVE 2 (glibc: 0, 2, 1)
    if (a->signature != kMutexAttrSignature || type < 0 || type > 2) return EINVAL;
    a->type = type;
    return 0;
}
int mutex_init(MacMutex* m, const MacMutexAttr* a) {
    if (a && a->signature != kMutexAttrSignature) return EINVAL;
    m->signature = kMutexSignature;
    pthread_mutex_t* made = newMutex(a ? a->type : kMacMutexNormal);
    m->real.store(made, std::memory_order_release);
    remember(&Registry::mutexes, m, made);
    return 0;
}
int mutex_destroy(MacMutex* m) {
    pthread_mutex_t* r = m->real.exchange(nullptr);
    m->signature = 0;
    if (!r) return 0;  // statically initialised and never used
    forget(&Registry::mutexes, m);
    const int rc = pthread_mutex_destroy(r);
    delete r;
    return macErrno(rc);
}
int mutex_lock(MacMutex* m) {
    pthread_mutex_t* r = realMutex(m);
    return r ? macErrno(pthread_mutex_lock(r)) : EINVAL;
}
int mutex_trylock(MacMutex* m) {
    pthread_mutex_t* r = realMutex(m);
    return r ? macErrno(pthread_mutex_trylock(r)) : EINVAL;
}
int mutex_unlock(MacMutex* m) {
    pthread_mutex_t* r = realMutex(m);
    return r ? macErrno(pthread_mutex_unlock(r)) : EINVAL;
}

int cond_destroy(MacCond* c) {
    pthread_cond_t* r = c->real.exchange(nullptr);
    c->signature = 0;
    if (!r) return 0;
    forget(&Registry::conds, c);
    const int rc = pthread_cond_destroy(r);
    delete r;
    return macErrno(rc);
}
int cond_wait(MacCond* c, MacMutex* m) {
    pthread_cond_t* rc = realCond(c);
    pthread_mutex_t* rm = realMutex(m);
    return rc && rm ? macErrno(pthread_cond_wait(rc, rm)) : EINVAL;
}
int cond_timedwait(MacCond* c, MacMutex* m, const timespec* until) {  // timespec agrees; ETIMEDOUT is 60 on macOS
    pthread_cond_t* rc = realCond(c);
    pthread_mutex_t* rm = realMutex(m);
    return rc && rm ? macErrno(pthread_cond_timedwait(rc, rm, until)) : EINVAL;
}
int cond_signal(MacCond* c) {
    pthread_cond_t* r = realCond(c);
    return r ? macErrno(pthread_cond_signal(r)) : EINVAL;
}
int cond_broadcast(MacCond* c) {
    pthread_cond_t* r = realCond(c);
    return r ? macErrno(pthread_cond_broadcast(r)) : EINVAL;
}

int once(MacOnce* o, void (*routine)()) {  // glibc's 4-byte once lives after the signature
    return macErrno(pthread_once(&o->real, routine));
}

// pthread_key_t is unsigned long on macOS, unsigned int on glibc.
int key_create(unsigned long* key, void (*destructor)(void*)) {
    pthread_key_t k = 0;
    const int rc = pthread_key_create(&k, destructor);
    if (rc != 0) return macErrno(rc);
    *key = k;
    if (destructor) {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        r.keys.emplace_back(k, destructor);
    }
    return 0;
}
void* getspecific(unsigned long key) { return pthread_getspecific(static_cast<pthread_key_t>(key)); }
int setspecific(unsigned long key, const void* value) {
    return macErrno(pthread_setspecific(static_cast<pthread_key_t>(key), value));
}

// A Mach thread port names a thread on macOS; here a number made from the
// pthread_t, the same for a thread every time it is asked.
unsigned pthread_mach_thread_np_mac(pthread_t t) {
    const auto bits = static_cast<std::uint64_t>(t);
    return static_cast<unsigned>(bits ^ (bits >> 32));
}

}  // namespace macho::libsystem
