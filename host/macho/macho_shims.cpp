// The shims. Where macOS and glibc agree on a function's ABI (its types'
// sizes and layouts and the meaning of its numbers), the import binds to
// glibc's function itself; every other shim says which difference it
// bridges. Layouts and values are those of the macOS SDK headers (x86_64).
#include "host/macho/macho_shims.h"

#include <dlfcn.h>
#include <errno.h>
#include <locale.h>
#include <math.h>
#include <nl_types.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

extern "C" int __xpg_strerror_r(int, char*, size_t);  // glibc's XSI strerror_r

namespace macho {

namespace {

// ---- What the shims keep per image ----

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

Registry& registry() {
    static Registry* r = new Registry();  // lives past every static destructor
    return *r;
}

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

bool inRange(const void* p, const void* begin, const void* end) {
    return std::less_equal<const void*>()(begin, p) && std::less<const void*>()(p, end);
}

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "Mach-O loader: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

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

// ---- pthread ----
//
// macOS's pthread objects are {long signature; char opaque[...]}: mutex 64
// bytes, cond 48, once 16, attributes 16; the static initialisers set only
// the signature. glibc's are other sizes, all-zero when statically
// initialised. A mutex or cond holds a pointer to its glibc object in its
// first opaque word (zero from the static initialiser): the object is made
// on first use, from what the signature says, and shared through an atomic
// exchange.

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

// ---- Exit handlers ----

// __cxa_atexit: kept with the image and run when it is unloaded, while its
// code is still mapped (glibc would run them at exit, after the unmapping).
int cxa_atexit(void (*function)(void*), void* argument, void* image) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.exitHandlers.push_back({function, argument, image});
    return 0;
}

// ---- errno, stdio ----

// errno: one int per thread on both; the numbers the C library routines
// and the C++ runtime test (ERANGE, EINVAL, EINTR, ENOMEM) are the same.
int* error() { return __errno_location(); }

// FILE is opaque on both sides: the image only passes these pointers to
// stdio functions, each of which is glibc's own.
FILE* stderrp = stderr;

// ---- Time ----

// macOS clock ids: REALTIME 0, MONOTONIC_RAW 4, MONOTONIC_RAW_APPROX 5,
// MONOTONIC 6, UPTIME_RAW 8, UPTIME_RAW_APPROX 9, PROCESS_CPUTIME_ID 12,
// THREAD_CPUTIME_ID 16. The uptime clocks stop during sleep, as Linux's
// MONOTONIC does; macOS's MONOTONIC does not, as Linux's BOOTTIME.
bool linuxClock(int mac, clockid_t& linux) {
    switch (mac) {
    case 0: linux = CLOCK_REALTIME; return true;
    case 4: linux = CLOCK_MONOTONIC_RAW; return true;
    case 5: linux = CLOCK_MONOTONIC_RAW; return true;
    case 6: linux = CLOCK_BOOTTIME; return true;
    case 8: linux = CLOCK_MONOTONIC; return true;
    case 9: linux = CLOCK_MONOTONIC_COARSE; return true;
    case 12: linux = CLOCK_PROCESS_CPUTIME_ID; return true;
    case 16: linux = CLOCK_THREAD_CPUTIME_ID; return true;
    default: return false;
    }
}
int clock_gettime_mac(int mac, timespec* t) {
    clockid_t id;
    if (!linuxClock(mac, id)) {
        errno = EINVAL;
        return -1;
    }
    return clock_gettime(id, t);
}

// ---- Locale ----

// Category numbers (setlocale) and masks (newlocale) differ:
//   macOS: ALL 0, COLLATE 1, CTYPE 2, MONETARY 3, NUMERIC 4, TIME 5, MESSAGES 6;
//   masks COLLATE 1<<0, CTYPE 1<<1, MESSAGES 1<<2, MONETARY 1<<3, NUMERIC 1<<4, TIME 1<<5.
// A null locale_t is the C locale on macOS (LC_C_LOCALE); glibc has no such
// value, so it becomes a C locale made once. LC_GLOBAL_LOCALE is -1 on both.
int linuxCategory(int mac) {
    static const int categories[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME, LC_MESSAGES};
    return mac >= 0 && mac < 7 ? categories[mac] : -1;
}
int linuxMask(int mac) {
    if ((mac & 0x3f) == 0x3f) return LC_ALL_MASK;
    int mask = 0;
    if (mac & (1 << 0)) mask |= LC_COLLATE_MASK;
    if (mac & (1 << 1)) mask |= LC_CTYPE_MASK;
    if (mac & (1 << 2)) mask |= LC_MESSAGES_MASK;
    if (mac & (1 << 3)) mask |= LC_MONETARY_MASK;
    if (mac & (1 << 4)) mask |= LC_NUMERIC_MASK;
    if (mac & (1 << 5)) mask |= LC_TIME_MASK;
    return mask;
}
locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

// The *_l functions run glibc's plain function with the locale made the
// thread's own for the call: one way for every locale value macOS allows
// (a locale, the C locale as null, the global locale as -1).
class LocaleScope {
public:
    explicit LocaleScope(locale_t mac) : previous(uselocale(mac ? mac : cLocale())) {}
    ~LocaleScope() { uselocale(previous); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    locale_t previous;
};

char* setlocale_mac(int category, const char* name) {
    const int c = linuxCategory(category);
    if (c < 0) return nullptr;
    return setlocale(c, name);
}
locale_t newlocale_mac(int mask, const char* name, locale_t base) {
    if (mask & ~0x3f) {
        errno = EINVAL;
        return nullptr;
    }
    // A null base is "start from the C locale" on both.
    return newlocale(linuxMask(mask), name, base);
}
void freelocale_mac(locale_t l) {
    if (l && l != LC_GLOBAL_LOCALE && l != cLocale()) freelocale(l);
}

// ---- ctype ----
//
// macOS's <ctype.h> reads the classes of characters 0..127 inline from
// _DefaultRuneLocale.__runetype with its own _CTYPE_ bits, and calls
// __maskrune for the rest. The table is the C locale's, filled from glibc's
// classification of the same characters.
constexpr std::uint32_t kAlpha = 0x100, kControl = 0x200, kDigit = 0x400, kGraph = 0x800, kLower = 0x1000,
                        kPunct = 0x2000, kSpace = 0x4000, kUpper = 0x8000, kHexDigit = 0x10000, kBlank = 0x20000,
                        kPrint = 0x40000, kWidth1 = 0x40000000;

struct RuneLocale {  // _RuneLocale of <runetype.h>, its first part
    char magic[8];
    char encoding[32];
    void* sgetrune;
    void* sputrune;
    int invalidRune;
    std::uint32_t runetype[256];
    int maplower[256];
    int mapupper[256];
    void* runetypeExt[2];
    void* maplowerExt[2];
    void* mapupperExt[2];
    void* variable;
    int variableLength;
    int ncharclasses;
    void* charclasses;
};
static_assert(offsetof(RuneLocale, runetype) == 60 && offsetof(RuneLocale, maplower) == 60 + 1024, "<runetype.h> layout");

std::uint32_t macClasses(int c) {
    locale_t l = cLocale();
    std::uint32_t t = 0;
    if (isalpha_l(c, l)) t |= kAlpha;
    if (iscntrl_l(c, l)) t |= kControl;
    if (isdigit_l(c, l)) t |= kDigit | static_cast<std::uint32_t>(c - '0');  // the low bits hold a digit's value
    if (isgraph_l(c, l)) t |= kGraph;
    if (islower_l(c, l)) t |= kLower;
    if (ispunct_l(c, l)) t |= kPunct;
    if (isspace_l(c, l)) t |= kSpace;
    if (isupper_l(c, l)) t |= kUpper;
    if (isxdigit_l(c, l)) {
        t |= kHexDigit;
        if (!isdigit_l(c, l)) t |= static_cast<std::uint32_t>(10 + (tolower_l(c, l) - 'a'));
    }
    if (isblank_l(c, l)) t |= kBlank;
    if (isprint_l(c, l)) t |= kPrint | kWidth1;
    return t;
}

RuneLocale* makeRuneLocale() {
    static RuneLocale r{};
    std::memcpy(r.magic, "RuneMagA", 8);
    std::memcpy(r.encoding, "NONE", 5);
    r.invalidRune = 0xfffd;
    for (int c = 0; c < 256; ++c) {
        r.runetype[c] = c < 128 ? macClasses(c) : 0;
        r.maplower[c] = c < 128 ? tolower_l(c, cLocale()) : c;
        r.mapupper[c] = c < 128 ? toupper_l(c, cLocale()) : c;
    }
    return &r;
}
RuneLocale* const defaultRuneLocale = makeRuneLocale();

// Characters above 127 have no classes in the C locale.
int maskrune(int c, unsigned long mask) {
    return c >= 0 && c < 256 ? static_cast<int>(defaultRuneLocale->runetype[c] & mask) : 0;
}
int maskrune_l(int c, unsigned long mask, locale_t) { return maskrune(c, mask); }
int tolower_mac(int c) { return c >= 0 && c < 256 ? defaultRuneLocale->maplower[c] : c; }
int toupper_mac(int c) { return c >= 0 && c < 256 ? defaultRuneLocale->mapupper[c] : c; }
int tolower_mac_l(int c, locale_t) { return tolower_mac(c); }
int toupper_mac_l(int c, locale_t) { return toupper_mac(c); }

// Multibyte and wide conversions in a locale. mbstate_t is 128 bytes on
// macOS, 8 on glibc: glibc's state lives in its first bytes (all-zero is the
// initial state on both). wchar_t is a 4-byte int on both.
int mb_cur_max_l(locale_t l) {
    LocaleScope scope(l);
    return static_cast<int>(MB_CUR_MAX);
}
size_t mbrlen_l(const char* s, size_t n, mbstate_t* st, locale_t l) {
    LocaleScope scope(l);
    return mbrlen(s, n, st);
}
size_t mbrtowc_l(wchar_t* w, const char* s, size_t n, mbstate_t* st, locale_t l) {
    LocaleScope scope(l);
    return mbrtowc(w, s, n, st);
}
int mbtowc_l(wchar_t* w, const char* s, size_t n, locale_t l) {
    LocaleScope scope(l);
    return mbtowc(w, s, n);
}
size_t mbsrtowcs_l(wchar_t* d, const char** s, size_t n, mbstate_t* st, locale_t l) {
    LocaleScope scope(l);
    return mbsrtowcs(d, s, n, st);
}
size_t mbsnrtowcs_l(wchar_t* d, const char** s, size_t nms, size_t n, mbstate_t* st, locale_t l) {
    LocaleScope scope(l);
    return mbsnrtowcs(d, s, nms, n, st);
}
size_t wcrtomb_l(char* s, wchar_t w, mbstate_t* st, locale_t l) {
    LocaleScope scope(l);
    return wcrtomb(s, w, st);
}
size_t wcsnrtombs_l(char* d, const wchar_t** s, size_t nwc, size_t n, mbstate_t* st, locale_t l) {
    LocaleScope scope(l);
    return wcsnrtombs(d, s, nwc, n, st);
}
wint_t btowc_l(int c, locale_t l) {
    LocaleScope scope(l);
    return btowc(c);
}
int wctob_l(wint_t c, locale_t l) {
    LocaleScope scope(l);
    return wctob(c);
}

// Numbers, collation and time in a locale.
double strtod_l_mac(const char* s, char** e, locale_t l) {
    LocaleScope scope(l);
    return strtod(s, e);
}
float strtof_l_mac(const char* s, char** e, locale_t l) {
    LocaleScope scope(l);
    return strtof(s, e);
}
long double strtold_l_mac(const char* s, char** e, locale_t l) {  // 80-bit x87 on both
    LocaleScope scope(l);
    return strtold(s, e);
}
long long strtoll_l_mac(const char* s, char** e, int base, locale_t l) {
    LocaleScope scope(l);
    return strtoll(s, e, base);
}
unsigned long long strtoull_l_mac(const char* s, char** e, int base, locale_t l) {
    LocaleScope scope(l);
    return strtoull(s, e, base);
}
int strcoll_l_mac(const char* a, const char* b, locale_t l) {
    LocaleScope scope(l);
    return strcoll(a, b);
}
size_t strxfrm_l_mac(char* d, const char* s, size_t n, locale_t l) {
    LocaleScope scope(l);
    return strxfrm(d, s, n);
}
int wcscoll_l_mac(const wchar_t* a, const wchar_t* b, locale_t l) {
    LocaleScope scope(l);
    return wcscoll(a, b);
}
size_t wcsxfrm_l_mac(wchar_t* d, const wchar_t* s, size_t n, locale_t l) {
    LocaleScope scope(l);
    return wcsxfrm(d, s, n);
}
size_t strftime_l_mac(char* d, size_t n, const char* f, const struct tm* t, locale_t l) {  // struct tm agrees (with tm_gmtoff, tm_zone)
    LocaleScope scope(l);
    return strftime(d, n, f, t);
}
int snprintf_l(char* d, size_t n, locale_t l, const char* f, ...) {  // va_list is the same on both
    LocaleScope scope(l);
    va_list args;
    va_start(args, f);
    const int r = vsnprintf(d, n, f, args);
    va_end(args);
    return r;
}
int asprintf_l(char** d, locale_t l, const char* f, ...) {
    LocaleScope scope(l);
    va_list args;
    va_start(args, f);
    const int r = vasprintf(d, f, args);
    va_end(args);
    return r;
}
int sscanf_l(const char* s, locale_t l, const char* f, ...) {
    LocaleScope scope(l);
    va_list args;
    va_start(args, f);
    const int r = vsscanf(s, f, args);
    va_end(args);
    return r;
}

// struct lconv: the same fields, but macOS orders the last six
// int_p_cs_precedes, int_n_cs_precedes, int_p_sep_by_space,
// int_n_sep_by_space, int_p_sign_posn, int_n_sign_posn. The answer is kept
// per thread, as the pointer is the locale's own on macOS.
struct MacLconv {
    char* text[10];  // decimal_point .. negative_sign, in the same order
    char intFracDigits, fracDigits, pCsPrecedes, pSepBySpace, nCsPrecedes, nSepBySpace, pSignPosn, nSignPosn;
    char intPCsPrecedes, intNCsPrecedes, intPSepBySpace, intNSepBySpace, intPSignPosn, intNSignPosn;
};
MacLconv* localeconv_l_mac(locale_t l) {
    thread_local MacLconv mac;
    LocaleScope scope(l);
    const lconv* c = localeconv();
    char* const text[10] = {c->decimal_point, c->thousands_sep, c->grouping, c->int_curr_symbol, c->currency_symbol,
                            c->mon_decimal_point, c->mon_thousands_sep, c->mon_grouping, c->positive_sign, c->negative_sign};
    std::memcpy(mac.text, text, sizeof(text));
    mac.intFracDigits = c->int_frac_digits;
    mac.fracDigits = c->frac_digits;
    mac.pCsPrecedes = c->p_cs_precedes;
    mac.pSepBySpace = c->p_sep_by_space;
    mac.nCsPrecedes = c->n_cs_precedes;
    mac.nSepBySpace = c->n_sep_by_space;
    mac.pSignPosn = c->p_sign_posn;
    mac.nSignPosn = c->n_sign_posn;
    mac.intPCsPrecedes = c->int_p_cs_precedes;
    mac.intNCsPrecedes = c->int_n_cs_precedes;
    mac.intPSepBySpace = c->int_p_sep_by_space;
    mac.intNSepBySpace = c->int_n_sep_by_space;
    mac.intPSignPosn = c->int_p_sign_posn;
    mac.intNSignPosn = c->int_n_sign_posn;
    return &mac;
}

// strerror_r is the XSI form on macOS (int), glibc's default is the GNU
// form (char*): glibc's XSI one is __xpg_strerror_r.
int strerror_r_mac(int n, char* d, size_t size) { return __xpg_strerror_r(n, d, size); }

// sysconf names differ: macOS _SC_PAGESIZE 29, _SC_NPROCESSORS_CONF 57,
// _SC_NPROCESSORS_ONLN 58; no other name is translated.
long sysconf_mac(int name) {
    switch (name) {
    case 29: return sysconf(_SC_PAGESIZE);
    case 57: return sysconf(_SC_NPROCESSORS_CONF);
    case 58: return sysconf(_SC_NPROCESSORS_ONLN);
    default: errno = EINVAL; return -1;
    }
}

// A Mach thread port names a thread on macOS; here a number made from the
// pthread_t, the same for a thread every time it is asked.
unsigned pthread_mach_thread_np_mac(pthread_t t) {
    const auto bits = static_cast<std::uint64_t>(t);
    return static_cast<unsigned>(bits ^ (bits >> 32));
}

// struct timeval's tv_usec is an int on macOS, a long on glibc: the value
// lands in the low four bytes, the high four in macOS's padding.
int gettimeofday_mac(struct timeval* t, void* zone) { return gettimeofday(t, static_cast<struct timezone*>(zone)); }

// ---- dlopen ----
//
// RTLD_ flags differ (macOS: LAZY 1, NOW 2, LOCAL 4, GLOBAL 8; glibc:
// LAZY 1, NOW 2, LOCAL 0, GLOBAL 0x100), as do the special handles
// (macOS RTLD_DEFAULT is -2). The OpenGL framework is the machine's
// libOpenGL (libglvnd's GL entry points): dlsym then finds GL names in it,
// without a leading underscore on both systems. No other library is opened.
constexpr const char* kOpenGLFramework = "/System/Library/Frameworks/OpenGL.framework/OpenGL";

void* dlopen_mac(const char* path, int mode) {
    if (!path) return dlopen(nullptr, RTLD_NOW);
    if (std::strcmp(path, kOpenGLFramework) != 0 &&
        std::strcmp(path, "/System/Library/Frameworks/OpenGL.framework/Versions/A/OpenGL") != 0) {
        return nullptr;
    }
    int flags = (mode & 1) ? RTLD_LAZY : RTLD_NOW;
    if (mode & 8) flags |= RTLD_GLOBAL;
    void* gl = dlopen("libOpenGL.so.0", flags);
    if (!gl) gl = dlopen("libGL.so.1", flags);
    return gl;
}
void* dlsym_mac(void* handle, const char* name) {
    const auto bits = reinterpret_cast<std::intptr_t>(handle);
    if (bits == -2 || bits == -3 || bits == -5) handle = RTLD_DEFAULT;  // DEFAULT, SELF, MAIN_ONLY
    else if (bits == -1) handle = RTLD_NEXT;
    return dlsym(handle, name);
}

// ---- Odds and ends of the runtime ----

// Called by @available checks: every macOS version the image asks about is
// taken as present (the GL entry points it then looks up decide the rest).
int availability_version_check(std::uint32_t, const void*) { return 1; }


// The macOS C++ runtime raises exceptions through libSystem's unwinder,
// which reads the image's compact unwind information; glibc's unwinder knows
// only ELF images. An exception thrown in the image stops the process with
// this message, never unwinds silently into the host.
[[noreturn]] void unwind_raise(void*) {
    fatal("the Mac image threw a C++ exception; unwinding through a Mach-O image is not supported here");
}
[[noreturn]] void unwind_resume(void*) {
    fatal("the Mac image resumed unwinding; unwinding through a Mach-O image is not supported here");
}
[[noreturn]] void unwind_other() {
    fatal("the Mac image used the unwinder; unwinding through a Mach-O image is not supported here");
}
// Lazy binding: every lazy pointer is bound at load, so the stub binder is
// never reached; if it is, the image is not what the loader took it for.
[[noreturn]] void stub_binder() { fatal("the Mac image asked for a lazy bind; every import was bound at load"); }

// ---- The table ----

struct Shim {
    const char* name;
    void* address;
};

template <typename F>
void* fn(F* f) {
    return reinterpret_cast<void*>(f);
}

// Sorted by name for lookup. Each row: the Mach-O name, and what it binds to.
const std::vector<Shim>& shims() {
    static const std::vector<Shim> table = [] {
        std::vector<Shim> t = {
            // pthread: translated objects, see above
            {"_pthread_mutex_init", fn(mutex_init)},
            {"_pthread_mutex_destroy", fn(mutex_destroy)},
            {"_pthread_mutex_lock", fn(mutex_lock)},
            {"_pthread_mutex_trylock", fn(mutex_trylock)},
            {"_pthread_mutex_unlock", fn(mutex_unlock)},
            {"_pthread_mutexattr_init", fn(mutexattr_init)},
            {"_pthread_mutexattr_destroy", fn(mutexattr_destroy)},
            {"_pthread_mutexattr_settype", fn(mutexattr_settype)},
            {"_pthread_cond_destroy", fn(cond_destroy)},
            {"_pthread_cond_wait", fn(cond_wait)},
            {"_pthread_cond_timedwait", fn(cond_timedwait)},
            {"_pthread_cond_signal", fn(cond_signal)},
            {"_pthread_cond_broadcast", fn(cond_broadcast)},
            {"_pthread_once", fn(once)},
            {"_pthread_key_create", fn(key_create)},
            {"_pthread_getspecific", fn(getspecific)},
            {"_pthread_setspecific", fn(setspecific)},
            {"_pthread_mach_thread_np", fn(pthread_mach_thread_np_mac)},
            // pthread_t is an opaque word on both
            {"_pthread_self", fn(pthread_self)},
            {"_pthread_detach", fn(pthread_detach)},
            {"_pthread_join", fn(pthread_join)},
            // exit handlers, errno, stdio
            {"___cxa_atexit", fn(cxa_atexit)},
            {"___error", fn(error)},
            {"___stderrp", &stderrp},
            // time and system
            {"_clock_gettime", fn(clock_gettime_mac)},
            {"_gettimeofday", fn(gettimeofday_mac)},
            {"_sysconf", fn(sysconf_mac)},
            {"_strerror_r", fn(strerror_r_mac)},
            // locale
            {"_setlocale", fn(setlocale_mac)},
            {"_newlocale", fn(newlocale_mac)},
            {"_freelocale", fn(freelocale_mac)},
            {"_localeconv_l", fn(localeconv_l_mac)},
            {"____mb_cur_max_l", fn(mb_cur_max_l)},
            {"_mbrlen_l", fn(mbrlen_l)},
            {"_mbrtowc_l", fn(mbrtowc_l)},
            {"_mbtowc_l", fn(mbtowc_l)},
            {"_mbsrtowcs_l", fn(mbsrtowcs_l)},
            {"_mbsnrtowcs_l", fn(mbsnrtowcs_l)},
            {"_wcrtomb_l", fn(wcrtomb_l)},
            {"_wcsnrtombs_l", fn(wcsnrtombs_l)},
            {"_btowc_l", fn(btowc_l)},
            {"_wctob_l", fn(wctob_l)},
            {"_strtod_l", fn(strtod_l_mac)},
            {"_strtof_l", fn(strtof_l_mac)},
            {"_strtold_l", fn(strtold_l_mac)},
            {"_strtoll_l", fn(strtoll_l_mac)},
            {"_strtoull_l", fn(strtoull_l_mac)},
            {"_strcoll_l", fn(strcoll_l_mac)},
            {"_strxfrm_l", fn(strxfrm_l_mac)},
            {"_wcscoll_l", fn(wcscoll_l_mac)},
            {"_wcsxfrm_l", fn(wcsxfrm_l_mac)},
            {"_strftime_l", fn(strftime_l_mac)},
            {"_snprintf_l", fn(snprintf_l)},
            {"_asprintf_l", fn(asprintf_l)},
            {"_sscanf_l", fn(sscanf_l)},
            // ctype
            {"__DefaultRuneLocale", defaultRuneLocale},
            {"___maskrune_l", fn(maskrune_l)},
            {"___tolower", fn(tolower_mac)},
            {"___toupper", fn(toupper_mac)},
            {"____tolower_l", fn(tolower_mac_l)},
            {"____toupper_l", fn(toupper_mac_l)},
            // dlopen
            {"_dlopen", fn(dlopen_mac)},
            {"_dlsym", fn(dlsym_mac)},
            // runtime
            {"__availability_version_check", fn(availability_version_check)},
            {"dyld_stub_binder", fn(stub_binder)},
            {"__Unwind_RaiseException", fn(unwind_raise)},
            {"__Unwind_Resume", fn(unwind_resume)},
            {"__Unwind_DeleteException", fn(unwind_other)},
            {"__Unwind_GetIP", fn(unwind_other)},
            {"__Unwind_GetLanguageSpecificData", fn(unwind_other)},
            {"__Unwind_GetRegionStart", fn(unwind_other)},
            {"__Unwind_SetGR", fn(unwind_other)},
            {"__Unwind_SetIP", fn(unwind_other)},
            // the same ABI on both: glibc's own function
            {"_abort", fn(abort)},
            {"_malloc", fn(malloc)},
            {"_calloc", fn(calloc)},
            {"_realloc", fn(realloc)},
            {"_free", fn(free)},
            {"_aligned_alloc", fn(aligned_alloc)},
            {"___bzero", fn(bzero)},  // x86_64 (arm64 imports _bzero)
            {"_memchr", fn(static_cast<const void* (*)(const void*, int, size_t)>(memchr))},
            {"_strlen", fn(strlen)},
            {"_strcmp", fn(strcmp)},
            {"_strncmp", fn(strncmp)},
            {"_getenv", fn(getenv)},
            {"_nanosleep", fn(nanosleep)},
            {"_lroundf", fn(static_cast<long (*)(float)>(lroundf))},
            {"_nextafterf", fn(static_cast<float (*)(float, float)>(nextafterf))},
            {"_strtod", fn(strtod)},
            {"_strtof", fn(strtof)},
            {"_strtold", fn(strtold)},
            {"_strtol", fn(strtol)},
            {"_strtoll", fn(strtoll)},
            {"_strtoul", fn(strtoul)},
            {"_strtoull", fn(strtoull)},
            {"_snprintf", fn(snprintf)},
            {"_sscanf", fn(sscanf)},
            {"_wcslen", fn(wcslen)},
            {"_wmemchr", fn(static_cast<const wchar_t* (*)(const wchar_t*, wchar_t, size_t)>(wmemchr))},
            {"_wmemcmp", fn(wmemcmp)},
            {"_wcstod", fn(wcstod)},
            {"_wcstof", fn(wcstof)},
            {"_wcstold", fn(wcstold)},
            {"_wcstol", fn(wcstol)},
            {"_wcstoll", fn(wcstoll)},
            {"_wcstoul", fn(wcstoul)},
            {"_wcstoull", fn(wcstoull)},
            {"_swprintf", fn(swprintf)},
            // stdio: FILE is opaque, SEEK_ numbers and mode texts agree, off_t is 64 bits on both
            {"_fopen", fn(fopen)},
            {"_fclose", fn(fclose)},
            {"_fread", fn(fread)},
            {"_fwrite", fn(fwrite)},
            {"_fseek", fn(fseek)},
            {"_fseeko", fn(fseeko)},
            {"_ftello", fn(ftello)},
            {"_fflush", fn(fflush)},
            {"_fputc", fn(fputc)},
            {"_fprintf", fn(fprintf)},
            {"_vfprintf", fn(vfprintf)},
            // message catalogues: nl_catd is a pointer and NL_CAT_LOCALE 1 on both
            {"_catopen", fn(catopen)},
            {"_catgets", fn(catgets)},
            {"_catclose", fn(catclose)},
        };
        std::sort(t.begin(), t.end(), [](const Shim& a, const Shim& b) { return std::strcmp(a.name, b.name) < 0; });
        return t;
    }();
    return table;
}

}  // namespace

void* resolveImport(const std::string& library, const std::string& symbol) {
    if (library.rfind("/System/Library/Frameworks/OpenGL.framework/", 0) == 0) {
        // A GL function linked directly: the same name, without the underscore, in libOpenGL.
        static void* gl = dlopen_mac(kOpenGLFramework, 2);
        return gl && symbol.size() > 1 && symbol[0] == '_' ? dlsym(gl, symbol.c_str() + 1) : nullptr;
    }
    if (library != "/usr/lib/libSystem.B.dylib") return nullptr;
#if defined(__aarch64__)
    if (void* arm64 = arm64Shim(symbol)) return arm64;
#endif
    return libSystemShim(symbol);
}

void* libSystemShim(const std::string& symbol) {
    const auto& table = shims();
    const auto found = std::lower_bound(table.begin(), table.end(), symbol,
                                        [](const Shim& s, const std::string& name) { return name.compare(s.name) > 0; });
    return found != table.end() && symbol == found->name ? found->address : nullptr;
}

void imageUnloading(const void* begin, const void* end) {
    Registry& r = registry();
    std::vector<ExitHandler> run;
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
