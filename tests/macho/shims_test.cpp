// The libSystem shims seen as a Mach-O image sees them: each looked up by
// its Mach-O name and called with objects laid out as macOS's headers lay
// them out (x86_64), filled the way macOS's static initialisers fill them.
#include <gtest/gtest.h>

#include <locale.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstring>
#include <string>

#include "host/macho/macho_shims.h"

namespace {

// Uses EXPECT, not ASSERT, because gtest's ASSERT macros compile only in functions returning void.
// A missing shim is therefore recorded and the null pointer returned.
template <typename F>
F shim(const char* name) {
    void* address = macho::resolveImport("/usr/lib/libSystem.B.dylib", name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<F>(address);
}

// macOS pthread objects: a signature word, then opaque bytes.
struct MacMutex {
    // 8-byte signature plus 56 opaque bytes: 64 bytes in all on x86_64.
    long signature;
    char opaque[56];
};
struct MacOnce {
    // 16 bytes: signature plus 8 opaque bytes.
    long signature;
    char opaque[8];
};
struct MacCond {
    // 48 bytes: signature plus 40 opaque bytes.
    long signature;
    char opaque[40];
};

// macOS errno numbers the shims must return. EBUSY and EINVAL match Linux. Linux uses 11 for
// EAGAIN, and numbers EDEADLK and ETIMEDOUT 35 and 110.
constexpr int kMacEBUSY = 16, kMacEINVAL = 22, kMacEDEADLK = 11, kMacETIMEDOUT = 60;

TEST(MachOShims, StaticallyInitialisedMutexesKeepTheirKind) {
    using Fn = int (*)(MacMutex*);
    const auto lock = shim<Fn>("_pthread_mutex_lock");
    const auto trylock = shim<Fn>("_pthread_mutex_trylock");
    const auto unlock = shim<Fn>("_pthread_mutex_unlock");
    const auto destroy = shim<Fn>("_pthread_mutex_destroy");
    struct Case {
        const char* kind;
        long signature;  // what the macOS static initialiser writes
        int secondLock;  // trylock by the owner: its answer
    };
    // The shim must tell each mutex kind apart by its signature alone, since the opaque bytes are
    // all zero, as the static initialiser leaves them.
    const Case cases[] = {
        {"PTHREAD_MUTEX_INITIALIZER", 0x32AAABA7, kMacEBUSY},
        {"PTHREAD_FIRSTFIT_MUTEX_INITIALIZER", 0x32AAABA3, kMacEBUSY},
        {"PTHREAD_RECURSIVE_MUTEX_INITIALIZER", 0x32AAABA2, 0},
        {"PTHREAD_ERRORCHECK_MUTEX_INITIALIZER", 0x32AAABA1, kMacEBUSY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        MacMutex m{c.signature, {}};
        ASSERT_EQ(lock(&m), 0);
        // A recursive mutex counts the owner's trylock as a second hold and answers 0. Every other
        // kind answers EBUSY.
        EXPECT_EQ(trylock(&m), c.secondLock);
        // A recursive mutex now holds two counts, so it needs one extra unlock before it is free.
        if (c.secondLock == 0) {
            EXPECT_EQ(unlock(&m), 0);
        }
        EXPECT_EQ(unlock(&m), 0);
        EXPECT_EQ(trylock(&m), 0) << "free again after as many unlocks as locks";
        EXPECT_EQ(unlock(&m), 0);
        EXPECT_EQ(destroy(&m), 0);
    }
    // An error-checking mutex says so when its owner locks it again (EDEADLK is 11 on macOS).
    MacMutex check{0x32AAABA1, {}};
    ASSERT_EQ(lock(&check), 0);
    // A second lock by the owner returns at once instead of blocking forever.
    EXPECT_EQ(lock(&check), kMacEDEADLK);
    EXPECT_EQ(unlock(&check), 0);
    // Zeroed memory is no mutex on macOS.
    MacMutex zero{};
    // Signature 0 matches no initialiser, so the mutex is refused, not treated as a default one.
    EXPECT_EQ(lock(&zero), kMacEINVAL);
}

TEST(MachOShims, MutexAttributesUseMacOSTypeNumbers) {
    struct Attr {
        long signature;
        char opaque[8];
    };
    // Attr mirrors macOS's 16-byte pthread_mutexattr_t: signature plus 8 opaque bytes.
    const auto attrInit = shim<int (*)(Attr*)>("_pthread_mutexattr_init");
    const auto setType = shim<int (*)(Attr*, int)>("_pthread_mutexattr_settype");
    const auto init = shim<int (*)(MacMutex*, const Attr*)>("_pthread_mutex_init");
    const auto trylock = shim<int (*)(MacMutex*)>("_pthread_mutex_trylock");
    const auto unlock = shim<int (*)(MacMutex*)>("_pthread_mutex_unlock");
    const auto destroy = shim<int (*)(MacMutex*)>("_pthread_mutex_destroy");
    const struct {
        // glibc numbers these NORMAL 0, RECURSIVE 1, ERRORCHECK 2. Passed through unchanged, types
        // 1 and 2 would swap, and the second trylock would show it.
        int macType;  // NORMAL 0, ERRORCHECK 1, RECURSIVE 2
        int secondLock;
    } cases[] = {{0, kMacEBUSY}, {1, kMacEBUSY}, {2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.macType);
        Attr a;
        // Filling with 0xa5 means any field init does not write is garbage rather than a lucky
        // zero.
        std::memset(&a, 0xa5, sizeof(a));
        ASSERT_EQ(attrInit(&a), 0);
        ASSERT_EQ(setType(&a, c.macType), 0);
        MacMutex m;
        std::memset(&m, 0xa5, sizeof(m));  // pthread_mutex_init needs no initialised memory
        ASSERT_EQ(init(&m, &a), 0);
        ASSERT_EQ(trylock(&m), 0);
        EXPECT_EQ(trylock(&m), c.secondLock);
        // Releases the recursive mutex's extra hold. Its result is not checked.
        if (c.secondLock == 0) unlock(&m);
        EXPECT_EQ(unlock(&m), 0);
        EXPECT_EQ(destroy(&m), 0);
    }
}

// The once routine takes no argument, so its runs are counted in a global, reset before each use.
int onceRuns = 0;
void countOnce() { ++onceRuns; }

TEST(MachOShims, OnceFromTheStaticInitialiserRunsItsRoutineOnce) {
    const auto once = shim<int (*)(MacOnce*, void (*)())>("_pthread_once");
    // 0x30B1BCBA is what PTHREAD_ONCE_INIT writes. The second call must see it as already done.
    MacOnce o{0x30B1BCBA, {}};  // PTHREAD_ONCE_INIT
    onceRuns = 0;
    EXPECT_EQ(once(&o, countOnce), 0);
    EXPECT_EQ(once(&o, countOnce), 0);
    EXPECT_EQ(onceRuns, 1);
}

TEST(MachOShims, ConditionTimeoutIsMacOSETIMEDOUT) {
    const auto timedwait = shim<int (*)(MacCond*, MacMutex*, const timespec*)>("_pthread_cond_timedwait");
    const auto lock = shim<int (*)(MacMutex*)>("_pthread_mutex_lock");
    const auto unlock = shim<int (*)(MacMutex*)>("_pthread_mutex_unlock");
    MacCond c{0x3CB0B1BB, {}};  // PTHREAD_COND_INITIALIZER
    MacMutex m{0x32AAABA7, {}};
    // A deadline one second in the past on CLOCK_REALTIME, the clock a timed wait's absolute
    // deadline is read against. The wait times out at once instead of waiting.
    timespec past{};
    clock_gettime(CLOCK_REALTIME, &past);
    past.tv_sec -= 1;
    ASSERT_EQ(lock(&m), 0);
    EXPECT_EQ(timedwait(&c, &m, &past), kMacETIMEDOUT);
    EXPECT_EQ(unlock(&m), 0);
}

TEST(MachOShims, ThreadKeysAreEightBytesWide) {
    const auto create = shim<int (*)(unsigned long*, void (*)(void*))>("_pthread_key_create");
    const auto set = shim<int (*)(unsigned long, const void*)>("_pthread_setspecific");
    const auto get = shim<void* (*)(unsigned long)>("_pthread_getspecific");
    // Starting from all-ones: if a shim wrote only 4 bytes, the high half would stay set and the
    // key would be at least 2^32.
    unsigned long keys[2] = {~0ul, ~0ul};
    ASSERT_EQ(create(&keys[0], nullptr), 0);
    ASSERT_EQ(create(&keys[1], nullptr), 0);
    EXPECT_LT(keys[0], 1ul << 32) << "all eight bytes of the key are written";
    EXPECT_NE(keys[0], keys[1]);
    int a = 0, b = 0;
    EXPECT_EQ(set(keys[0], &a), 0);
    EXPECT_EQ(set(keys[1], &b), 0);
    EXPECT_EQ(get(keys[0]), &a);
    EXPECT_EQ(get(keys[1]), &b);
}

// Seconds as a double, so two clocks read a moment apart can be compared within a tolerance.
double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9; }

TEST(MachOShims, ClockIdsAreMacOSClocks) {
    const auto gettime = shim<int (*)(int, timespec*)>("_clock_gettime");
    const struct {
        int mac;
        const char* name;
        // Each macOS clock id is read alongside the Linux clock given here. The two readings must
        // agree within 0.05 s.
        clockid_t linux;  // the clock that reads the same here
    } cases[] = {
        {0, "CLOCK_REALTIME", CLOCK_REALTIME},
        {4, "CLOCK_MONOTONIC_RAW", CLOCK_MONOTONIC_RAW},
        {6, "CLOCK_MONOTONIC", CLOCK_BOOTTIME},
        {8, "CLOCK_UPTIME_RAW", CLOCK_MONOTONIC},
        {16, "CLOCK_THREAD_CPUTIME_ID", CLOCK_THREAD_CPUTIME_ID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        timespec mac{}, linux{};
        ASSERT_EQ(gettime(c.mac, &mac), 0);
        clock_gettime(c.linux, &linux);
        EXPECT_NEAR(seconds(mac), seconds(linux), 0.05);
    }
    // 1, 2 and 3 are Linux's clocks, none of macOS's.
    for (int notMac : {1, 2, 3}) {
        timespec t{};
        // Cleared first, so an EINVAL left over from earlier calls cannot pass the check.
        errno = 0;
        EXPECT_EQ(gettime(notMac, &t), -1) << notMac;
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST(MachOShims, CtypeTableHasMacOSClassBits) {
    // <ctype.h> on macOS tests characters below 128 inline:
    // _DefaultRuneLocale.__runetype[c] & _CTYPE_x, the table 60 bytes into
    // the _RuneLocale; __maskrune answers for the rest.
    const auto* runeLocale = static_cast<const std::uint8_t*>(
        macho::resolveImport("/usr/lib/libSystem.B.dylib", "__DefaultRuneLocale"));
    ASSERT_NE(runeLocale, nullptr);
    const auto maskrune = shim<int (*)(int, unsigned long, void*)>("___maskrune_l");
    const auto toupper = shim<int (*)(int)>("___toupper");
    // macOS _CTYPE_ class bits. Each runetype entry is a 32-bit word whose low byte holds a
    // digit's value.
    constexpr std::uint32_t A = 0x100, C = 0x200, D = 0x400, G = 0x800, L = 0x1000, P = 0x2000, S = 0x4000,
                            U = 0x8000, X = 0x10000, B = 0x20000, R = 0x40000;
    const struct {
        int c;
        std::uint32_t has;
        std::uint32_t hasNot;
    } cases[] = {
        {'A', A | U | X | G | R, L | D | P | S},
        {'z', A | L | G | R, U | X | D},
        {'7', D | X | G | R, A | P},
        {' ', S | B | R, G | C | P},
        {'\t', C | S | B, R | G},
        {'_', P | G | R, A | D},
        {0x7f, C, R | G | S},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c);
        std::uint32_t type = 0;
        // Entry c sits at 60 + 4c, so '7' (55) is read from byte 280. memcpy avoids assuming the
        // address is aligned.
        std::memcpy(&type, runeLocale + 60 + 4 * c.c, 4);
        EXPECT_EQ(type & c.has, c.has);
        EXPECT_EQ(type & c.hasNot, 0u);
        // __maskrune returns only the asked-for bits the character has, so asking for has|hasNot
        // must give exactly has.
        EXPECT_EQ(static_cast<std::uint32_t>(maskrune(c.c, c.has | c.hasNot, nullptr)), c.has);
    }
    std::uint32_t seven = 0;
    std::memcpy(&seven, runeLocale + 60 + 4 * '7', 4);
    EXPECT_EQ(seven & 0xff, 7u) << "a digit's value in the low bits (digittoint)";
    EXPECT_EQ(maskrune(0xe9, A | L, nullptr), 0) << "no classes above 127 in the C locale";
    EXPECT_EQ(toupper('q'), 'Q');
}

TEST(MachOShims, LocaleMasksAndTheNullCLocale) {
    using Locale = void*;
    const auto newlocale = shim<Locale (*)(int, const char*, Locale)>("_newlocale");
    const auto freelocale = shim<void (*)(Locale)>("_freelocale");
    const auto snprintfL = shim<int (*)(char*, size_t, Locale, const char*, ...)>("_snprintf_l");
    const auto strtodL = shim<double (*)(const char*, char**, Locale)>("_strtod_l");
    // macOS masks: COLLATE 1, CTYPE 2, MESSAGES 4, MONETARY 8, NUMERIC 16, TIME 32; ALL 63.
    for (int mask : {1 << 4, 1 << 1, 63}) {
        Locale l = newlocale(mask, "C", nullptr);
        EXPECT_NE(l, nullptr) << mask;
        char text[32] = {};
        // Every "C" locale, whatever its mask, must format with '.' and no grouping.
        snprintfL(text, sizeof(text), l, "%.2f|%d", 1.5, 42);
        EXPECT_STREQ(text, "1.50|42");
        freelocale(l);
    }
    // 64 is above ALL (63), so no macOS category has that bit.
    EXPECT_EQ(newlocale(1 << 6, "C", nullptr), nullptr) << "a mask bit macOS does not have";
    // A null locale_t is the C locale on macOS.
    char text[32] = {};
    // A null locale_t is taken as the C locale, not refused.
    snprintfL(text, sizeof(text), nullptr, "%g", 0.25);
    EXPECT_STREQ(text, "0.25");
    char* end = nullptr;
    const char* number = "2.75rest";
    EXPECT_DOUBLE_EQ(strtodL(number, &end, nullptr), 2.75);
    // strtod stops at the first character that cannot continue the number, so end points at
    // "rest".
    EXPECT_STREQ(end, "rest");
}

TEST(MachOShims, LroundfRoundsHalvesAwayFromZero) {
    // C's lroundf (macOS's too): halfway cases away from zero, whatever the
    // rounding mode. The plugin's grid of 801 columns at half scale is 401.
    const auto lroundf = shim<long (*)(float)>("_lroundf");
    const struct {
        float value;
        long rounded;
    } cases[] = {{400.5f, 401}, {0.5f, 1}, {1.5f, 2}, {2.5f, 3}, {-2.5f, -3}, {-0.5f, -1}, {2.4999998f, 2}, {-7.25f, -7}};
    for (const auto& c : cases) EXPECT_EQ(lroundf(c.value), c.rounded) << c.value;
    // 801 * 0.5f is exactly 400.5 in float, so it rounds to 401.
    EXPECT_EQ(lroundf(801 * 0.5f), 401);
}

TEST(MachOShims, SetlocaleTakesMacOSCategoryNumbers) {
    // macOS: LC_ALL 0, LC_COLLATE 1, LC_CTYPE 2, LC_MONETARY 3, LC_NUMERIC 4,
    // LC_TIME 5, LC_MESSAGES 6 (glibc numbers them otherwise: NUMERIC is 1,
    // MONETARY 4, ALL 6).
    const auto setlocale = shim<char* (*)(int, const char*)>("_setlocale");
    // Copied into a string, because a later setlocale call may overwrite the text the returned
    // pointer names.
    const std::string saved = ::setlocale(LC_ALL, nullptr);
    ASSERT_NE(::setlocale(LC_ALL, "C"), nullptr);
    // With only NUMERIC differing from "C", a query through the wrong category number returns "C"
    // and fails the check.
    ASSERT_NE(::setlocale(LC_NUMERIC, "C.UTF-8"), nullptr) << "Debian's C.UTF-8 locale";
    struct Case {
        int mac;
        const char* name;
        const char* now;  // what the process has in that category
    };
    const Case cases[] = {{4, "LC_NUMERIC", "C.UTF-8"}, {3, "LC_MONETARY", "C"}, {1, "LC_COLLATE", "C"},
                          {2, "LC_CTYPE", "C"}, {5, "LC_TIME", "C"}, {6, "LC_MESSAGES", "C"}};
    for (const Case& c : cases) {
        // With a null name, setlocale only reports, and changes nothing.
        const char* answer = setlocale(c.mac, nullptr);
        ASSERT_NE(answer, nullptr) << c.name;
        EXPECT_STREQ(answer, c.now) << c.name;
    }
    // Setting through a mac number sets that category, and ALL (0) sets all.
    ASSERT_NE(setlocale(5, "C.UTF-8"), nullptr);
    EXPECT_STREQ(::setlocale(LC_TIME, nullptr), "C.UTF-8");
    EXPECT_STREQ(::setlocale(LC_CTYPE, nullptr), "C") << "macOS LC_TIME (5) is not glibc's LC_MESSAGES (5)";
    // 0 is LC_ALL on macOS but LC_CTYPE in glibc, so NUMERIC and TIME both return to "C" only if 0
    // is mapped.
    ASSERT_NE(setlocale(0, "C"), nullptr);
    EXPECT_STREQ(::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_STREQ(::setlocale(LC_TIME, nullptr), "C");
    EXPECT_EQ(setlocale(7, nullptr), nullptr) << "no category 7 on macOS";
    ::setlocale(LC_ALL, saved.c_str());
}

TEST(MachOShims, SysconfAnswersMacOSNames) {
    // macOS <unistd.h>: _SC_PAGESIZE 29, _SC_NPROCESSORS_CONF 57,
    // _SC_NPROCESSORS_ONLN 58 (glibc's 29 is _SC_VERSION).
    const auto sysconf = shim<long (*)(int)>("_sysconf");
    // glibc's sysconf(29) would report _SC_VERSION, not the page size.
    EXPECT_EQ(sysconf(29), ::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(sysconf(57), ::sysconf(_SC_NPROCESSORS_CONF));
    EXPECT_EQ(sysconf(58), ::sysconf(_SC_NPROCESSORS_ONLN));
    errno = 0;
    // Names without a translation answer -1 with errno EINVAL, not whatever the host's number
    // means.
    EXPECT_EQ(sysconf(30), -1) << "a name not translated";
    EXPECT_EQ(errno, EINVAL);
}

TEST(MachOShims, TheOpenGLFrameworkIsTheMachinesGL) {
    const auto dlopen = shim<void* (*)(const char*, int)>("_dlopen");
    const auto dlsym = shim<void* (*)(void*, const char*)>("_dlsym");
    // macOS RTLD_NOW and RTLD_LOCAL. glibc's RTLD_LOCAL is 0, so the shim has to read these bits
    // as macOS's.
    constexpr int kMacNow = 2, kMacLocal = 4;
    void* gl = dlopen("/System/Library/Frameworks/OpenGL.framework/OpenGL", kMacNow | kMacLocal);
    ASSERT_NE(gl, nullptr);
    EXPECT_NE(dlsym(gl, "glGetString"), nullptr);
    EXPECT_NE(dlsym(gl, "glDrawArraysInstanced"), nullptr);
    // Only the OpenGL framework is opened. Any other path yields nullptr.
    EXPECT_EQ(dlopen("/usr/lib/libz.1.dylib", kMacNow), nullptr) << "no other library is opened";
}

TEST(MachOShims, UnknownImportsHaveNoShim) {
    // fork has no shim, so resolution yields nullptr.
    EXPECT_EQ(macho::resolveImport("/usr/lib/libSystem.B.dylib", "_fork"), nullptr);
    EXPECT_EQ(macho::resolveImport("/usr/lib/libSystem.B.dylib", "malloc"), nullptr) << "Mach-O names have an underscore";
    EXPECT_EQ(macho::resolveImport("/usr/lib/libc++.1.dylib", "_malloc"), nullptr) << "only libSystem's names";
    // The framework's versioned path resolves too, with the Mach-O underscore name.
    EXPECT_NE(macho::resolveImport("/System/Library/Frameworks/OpenGL.framework/Versions/A/OpenGL", "_glClear"), nullptr);
}

}  // namespace

namespace {

std::string exitOrder;
// Appends the one character the tag points to, so exitOrder records the order the handlers ran in.
void recordExit(void* tag) { exitOrder += *static_cast<const char*>(tag); }

TEST(MachOShims, ExitHandlersRunWhenTheirImageIsUnloadedLastFirst) {
    // Two "images": __cxa_atexit's third argument is the image's
    // __dso_handle, an address inside it.
    static char imageA[64], imageB[64];
    const auto atexit = shim<int (*)(void (*)(void*), void*, void*)>("___cxa_atexit");
    // Static, so the tags outlive this test.
    static char one = '1', two = '2', other = 'B';
    exitOrder.clear();
    ASSERT_EQ(atexit(recordExit, &one, imageA), 0);
    // The handle can be any address inside the image. The handler is matched to an image by the
    // range its handle falls in.
    ASSERT_EQ(atexit(recordExit, &other, imageB + 8), 0);
    ASSERT_EQ(atexit(recordExit, &two, imageA + 8), 0);
    EXPECT_EQ(exitOrder, "") << "nothing runs before its image goes";
    // Runs the handlers whose handle lies in imageA's range, last registered first. So '2' comes
    // before '1', and B's stays queued.
    macho::imageUnloading(imageA, imageA + sizeof(imageA));
    EXPECT_EQ(exitOrder, "21");
    // Handlers already run are not kept, so unloading the same range again runs nothing.
    macho::imageUnloading(imageA, imageA + sizeof(imageA));
    EXPECT_EQ(exitOrder, "21") << "each runs once";
    macho::imageUnloading(imageB, imageB + sizeof(imageB));
    EXPECT_EQ(exitOrder, "21B");
}

}  // namespace
