#pragma once
// What the libSystem shims' files share, and nothing outside host/macho
// includes: the row of a shim table, what the shims keep per image, and each
// shim the table of every import (macho_shims.cpp) names, by the file that
// holds it. Layouts and values are those of the macOS SDK headers (x86_64).
#include <locale.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace macho {

// A row of a shim table: the Mach-O name of an import, and what it binds to.
struct Shim {
    const char* name;
    void* address;
};

template <typename F>
void* fn(F* f) {
    return reinterpret_cast<void*>(f);
}

namespace libsystem {

// ---- What the shims keep per image (macho_shims_registry.cpp) ----

struct ExitHandler {
    void (*function)(void*);
    void* argument;
    const void* image;  // the image's __dso_handle
};

struct Registry {
    std::mutex lock;
    std::vector<ExitHandler> exitHandlers;
    std::vector<std::pair<pthread_key_t, void (*)(void*)>> keys;
    // The glibc objects behind macOS mutexes and conds, by the mac object's
    // address: those of an image's static objects are freed with it.
    std::unordered_map<const void*, pthread_mutex_t*> mutexes;
    std::unordered_map<const void*, pthread_cond_t*> conds;
};

Registry& registry();

template <typename T>
void remember(std::unordered_map<const void*, T*> Registry::*table, const void* mac, T* real) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    (r.*table)[mac] = real;
}
template <typename T>
void forget(std::unordered_map<const void*, T*> Registry::*table, const void* mac) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    (r.*table).erase(mac);
}

int cxa_atexit(void (*function)(void*), void* argument, void* image);

// Stops the process, saying why: for what the image may never reach here.
[[noreturn]] inline void fatal(const char* what) {
    std::fprintf(stderr, "Mach-O loader: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// ---- pthread (macho_shims_threads.cpp) ----

struct MacMutex;
struct MacCond;
struct MacMutexAttr;
struct MacOnce;

int mutexattr_init(MacMutexAttr* a);
int mutexattr_destroy(MacMutexAttr* a);
int mutexattr_settype(MacMutexAttr* a, int type);
int mutex_init(MacMutex* m, const MacMutexAttr* a);
int mutex_destroy(MacMutex* m);
int mutex_lock(MacMutex* m);
int mutex_trylock(MacMutex* m);
int mutex_unlock(MacMutex* m);
int cond_destroy(MacCond* c);
int cond_wait(MacCond* c, MacMutex* m);
int cond_timedwait(MacCond* c, MacMutex* m, const timespec* until);
int cond_signal(MacCond* c);
int cond_broadcast(MacCond* c);
int once(MacOnce* o, void (*routine)());
int key_create(unsigned long* key, void (*destructor)(void*));
void* getspecific(unsigned long key);
int setspecific(unsigned long key, const void* value);
unsigned pthread_mach_thread_np_mac(pthread_t t);

// ---- errno, stdio, strerror_r, sysconf (macho_shims_system.cpp) ----

int* error();
extern FILE* stderrp;
int strerror_r_mac(int n, char* d, size_t size);
long sysconf_mac(int name);

// ---- Clocks (macho_shims_clock.cpp) ----

int clock_gettime_mac(int mac, timespec* t);
int gettimeofday_mac(struct timeval* t, void* zone);

// ---- Locales and the *_l functions (macho_shims_locale.cpp) ----

// The C locale, made once: what a null locale_t means on macOS.
locale_t cLocale();

// A macOS locale_t as glibc takes it: null is the C locale.
inline locale_t linuxLocale(locale_t mac) { return mac ? mac : cLocale(); }

// The *_l functions run glibc's plain function with the locale made the
// thread's own for the call: one way for every locale value macOS allows
// (a locale, the C locale as null, the global locale as -1).
class LocaleScope {
public:
    explicit LocaleScope(locale_t mac) : previous(uselocale(linuxLocale(mac))) {}
    ~LocaleScope() { uselocale(previous); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    locale_t previous;
};

struct MacLconv;

char* setlocale_mac(int category, const char* name);
locale_t newlocale_mac(int mask, const char* name, locale_t base);
void freelocale_mac(locale_t l);
MacLconv* localeconv_l_mac(locale_t l);
int mb_cur_max_l(locale_t l);
size_t mbrlen_l(const char* s, size_t n, mbstate_t* st, locale_t l);
size_t mbrtowc_l(wchar_t* w, const char* s, size_t n, mbstate_t* st, locale_t l);
int mbtowc_l(wchar_t* w, const char* s, size_t n, locale_t l);
size_t mbsrtowcs_l(wchar_t* d, const char** s, size_t n, mbstate_t* st, locale_t l);
size_t mbsnrtowcs_l(wchar_t* d, const char** s, size_t nms, size_t n, mbstate_t* st, locale_t l);
size_t wcrtomb_l(char* s, wchar_t w, mbstate_t* st, locale_t l);
size_t wcsnrtombs_l(char* d, const wchar_t** s, size_t nwc, size_t n, mbstate_t* st, locale_t l);
wint_t btowc_l(int c, locale_t l);
int wctob_l(wint_t c, locale_t l);
double strtod_l_mac(const char* s, char** e, locale_t l);
float strtof_l_mac(const char* s, char** e, locale_t l);
long double strtold_l_mac(const char* s, char** e, locale_t l);
long long strtoll_l_mac(const char* s, char** e, int base, locale_t l);
unsigned long long strtoull_l_mac(const char* s, char** e, int base, locale_t l);
int strcoll_l_mac(const char* a, const char* b, locale_t l);
size_t strxfrm_l_mac(char* d, const char* s, size_t n, locale_t l);
int wcscoll_l_mac(const wchar_t* a, const wchar_t* b, locale_t l);
size_t wcsxfrm_l_mac(wchar_t* d, const wchar_t* s, size_t n, locale_t l);
size_t strftime_l_mac(char* d, size_t n, const char* f, const struct tm* t, locale_t l);
int snprintf_l(char* d, size_t n, locale_t l, const char* f, ...);
int asprintf_l(char** d, locale_t l, const char* f, ...);
int sscanf_l(const char* s, locale_t l, const char* f, ...);

// ---- ctype (macho_shims_ctype.cpp) ----

struct RuneLocale;

extern RuneLocale* const defaultRuneLocale;
int maskrune_l(int c, unsigned long mask, locale_t);
int tolower_mac(int c);
int toupper_mac(int c);
int tolower_mac_l(int c, locale_t);
int toupper_mac_l(int c, locale_t);

// ---- libdyld: dlopen, dlsym, @available, the lazy binder (macho_shims_dyld.cpp) ----

constexpr const char* kOpenGLFramework = "/System/Library/Frameworks/OpenGL.framework/OpenGL";

void* dlopen_mac(const char* path, int mode);
void* dlsym_mac(void* handle, const char* name);
int availability_version_check(std::uint32_t, const void*);
[[noreturn]] void stub_binder();

// ---- The unwinder (macho_shims_unwind.cpp) ----

[[noreturn]] void unwind_raise(void*);
[[noreturn]] void unwind_resume(void*);
[[noreturn]] void unwind_other();

}  // namespace libsystem

}  // namespace macho
