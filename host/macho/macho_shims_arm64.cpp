// The shims an arm64 Mac image needs on Linux aarch64 beyond the common
// ones the table of macho_shims.cpp names: where Apple's arm64 calling
// convention ("Writing ARM64 code for Apple platforms") differs from the
// AAPCS64 that Linux follows, glibc's function cannot be called directly.
// - Variadic arguments: Apple passes every one on the stack, in 8-byte
//   slots (a float as a double); Linux passes them in registers like the
//   named ones. Each variadic import enters through a stub that hands the
//   address of the stack area to a function that makes a Linux va_list of
//   it: one whose register parts are empty, so va_arg reads the slots.
// - va_list: a plain pointer to such slots on Apple, a 32-byte record on
//   Linux; the same conversion.
// - long double: a 64-bit double on Apple, 128-bit on Linux. The strtold
//   family answers a double; %L conversions of floating values in formats
//   read (printf) or write (scanf) a double.
// - plain char is signed on Apple, unsigned on Linux: localeconv's "not
//   available" CHAR_MAX is 127 there, 255 here.
// Apple's other arm64 imports (_bzero, _sys_icache_invalidate) are here too.
#if defined(__aarch64__)

#include <locale.h>
#include <strings.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "host/macho/macho_shims.h"
#include "host/macho/macho_shims_internal.h"

namespace macho {

namespace {

// A Linux aarch64 va_list whose general and vector register areas are used
// up (offsets 0), so every va_arg takes the next slot from `stack`: for
// values of 8 bytes or less one 8-byte slot each, as Apple lays them out.
struct LinuxVaList {
    const void* stack;
    void* generalTop;
    void* vectorTop;
    int generalOffset;
    int vectorOffset;
};
static_assert(sizeof(LinuxVaList) == sizeof(va_list), "the AAPCS64 va_list record");

class AppleArguments {
public:
    explicit AppleArguments(const void* slots) {
        const LinuxVaList record{slots, nullptr, nullptr, 0, 0};
        std::memcpy(&list, &record, sizeof(list));
    }
    va_list& get() { return list; }

private:
    va_list list;
};

template <typename Char>
bool oneOf(Char c, const char* set) {
    return c > 0 && c < 128 && std::strchr(set, static_cast<char>(c)) != nullptr;
}

// A format with each %L of a floating conversion made to take a double:
// dropped for printf ("%Lf" reads a double), made "l" for scanf ("%lf"
// writes a double). Everything else, %% included, is copied as it is.
template <typename Char>
std::basic_string<Char> appleFormat(const Char* format, bool scan) {
    std::basic_string<Char> out;
    for (const Char* p = format; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        out += *p++;
        if (*p == '%') {
            out += *p++;
            continue;
        }
        // Flags, position, width, precision, length, up to the conversion.
        std::size_t longDouble = std::basic_string<Char>::npos;
        while (oneOf(*p, "0123456789$#-+ '.*hljztLqI")) {
            if (*p == 'L') longDouble = out.size();
            out += *p++;
        }
        if (!*p) break;
        if (oneOf(*p, "aAeEfFgG") && longDouble != std::basic_string<Char>::npos) {
            if (scan)
                out[longDouble] = 'l';
            else
                out.erase(longDouble, 1);
        }
        out += *p++;
    }
    return out;
}

}  // namespace

// ---- The variadic imports, after their stubs ----
//
// Each stub puts the stack pointer it was entered with (the first variadic
// slot) in the register after the named arguments and jumps on. The stubs
// are global (hidden) symbols: the linker ignores the addend of a GOT
// reference to a local label, which would make every stub the first.
#define CALDRIFT_APPLE_VARIADIC(name, reg)                       \
    asm(".pushsection .text\n"                                   \
        ".p2align 2\n"                                           \
        ".globl " #name "_entry\n"                                \
        ".hidden " #name "_entry\n"                               \
        ".type " #name "_entry, %function\n"                     \
        #name "_entry:\n"                                        \
        "  mov " #reg ", sp\n"                                   \
        "  b " #name "_body\n"                                   \
        ".size " #name "_entry, . - " #name "_entry\n"          \
        ".popsection\n");                                        \
    extern "C" void name##_entry();

extern "C" {

CALDRIFT_APPLE_VARIADIC(caldrift_mac_snprintf, x3)
__attribute__((visibility("hidden"))) int caldrift_mac_snprintf_body(char* d, size_t n, const char* f, const void* slots) {
    AppleArguments args(slots);
    return vsnprintf(d, n, appleFormat(f, false).c_str(), args.get());
}

CALDRIFT_APPLE_VARIADIC(caldrift_mac_snprintf_l, x4)
__attribute__((visibility("hidden"))) int caldrift_mac_snprintf_l_body(char* d, size_t n, locale_t l, const char* f,
                                                                        const void* slots) {
    libsystem::LocaleScope scope(l);
    AppleArguments args(slots);
    return vsnprintf(d, n, appleFormat(f, false).c_str(), args.get());
}

CALDRIFT_APPLE_VARIADIC(caldrift_mac_asprintf_l, x3)
__attribute__((visibility("hidden"))) int caldrift_mac_asprintf_l_body(char** d, locale_t l, const char* f, const void* slots) {
    libsystem::LocaleScope scope(l);
    AppleArguments args(slots);
    return vasprintf(d, appleFormat(f, false).c_str(), args.get());
}

CALDRIFT_APPLE_VARIADIC(caldrift_mac_sscanf, x2)
__attribute__((visibility("hidden"))) int caldrift_mac_sscanf_body(const char* s, const char* f, const void* slots) {
    AppleArguments args(slots);
    return vsscanf(s, appleFormat(f, true).c_str(), args.get());
}

CALDRIFT_APPLE_VARIADIC(caldrift_mac_sscanf_l, x3)
__attribute__((visibility("hidden"))) int caldrift_mac_sscanf_l_body(const char* s, locale_t l, const char* f, const void* slots) {
    libsystem::LocaleScope scope(l);
    AppleArguments args(slots);
    return vsscanf(s, appleFormat(f, true).c_str(), args.get());
}

CALDRIFT_APPLE_VARIADIC(caldrift_mac_swprintf, x3)
__attribute__((visibility("hidden"))) int caldrift_mac_swprintf_body(wchar_t* d, size_t n, const wchar_t* f, const void* slots) {
    AppleArguments args(slots);
    return vswprintf(d, n, appleFormat(f, false).c_str(), args.get());
}

CALDRIFT_APPLE_VARIADIC(caldrift_mac_fprintf, x2)
__attribute__((visibility("hidden"))) int caldrift_mac_fprintf_body(FILE* file, const char* f, const void* slots) {
    AppleArguments args(slots);
    return vfprintf(file, appleFormat(f, false).c_str(), args.get());
}

}  // extern "C"

namespace {

// Apple's va_list is the address of the next slot.
int vfprintf_mac(FILE* file, const char* f, const void* slots) {
    AppleArguments args(slots);
    return vfprintf(file, appleFormat(f, false).c_str(), args.get());
}

// long double is double on Apple arm64: glibc's double conversions give
// exactly what Apple's long double ones do.
double strtold_mac(const char* s, char** end) { return strtod(s, end); }
double strtold_l_mac(const char* s, char** end, locale_t l) { return strtod_l(s, end, libsystem::linuxLocale(l)); }
double wcstold_mac(const wchar_t* s, wchar_t** end) { return wcstod(s, end); }

// The common shim's record (macOS's field order), with each char field's
// glibc CHAR_MAX (255, char being unsigned here) made Apple's (127).
void* localeconv_l_mac(locale_t l) {
    using Fn = void* (*)(locale_t);
    static const Fn common = reinterpret_cast<Fn>(libSystemShim("_localeconv_l"));
    thread_local unsigned char record[10 * sizeof(char*) + 14];
    std::memcpy(record, common(l), sizeof(record));
    for (std::size_t i = 10 * sizeof(char*); i < sizeof(record); ++i)
        if (record[i] == 255) record[i] = 127;
    return record;
}

// Code the image writes and then runs must leave the data cache first.
void sys_icache_invalidate_mac(void* start, size_t length) {
    char* begin = static_cast<char*>(start);
    __builtin___clear_cache(begin, begin + length);
}

}  // namespace

void* arm64Shim(const std::string& symbol) {
    static const Shim rows[] = {
        {"_snprintf", fn(caldrift_mac_snprintf_entry)},
        {"_snprintf_l", fn(caldrift_mac_snprintf_l_entry)},
        {"_asprintf_l", fn(caldrift_mac_asprintf_l_entry)},
        {"_sscanf", fn(caldrift_mac_sscanf_entry)},
        {"_sscanf_l", fn(caldrift_mac_sscanf_l_entry)},
        {"_swprintf", fn(caldrift_mac_swprintf_entry)},
        {"_fprintf", fn(caldrift_mac_fprintf_entry)},
        {"_vfprintf", fn(vfprintf_mac)},
        {"_strtold", fn(strtold_mac)},
        {"_strtold_l", fn(strtold_l_mac)},
        {"_wcstold", fn(wcstold_mac)},
        {"_localeconv_l", fn(localeconv_l_mac)},
        {"_bzero", fn(bzero)},
        {"_sys_icache_invalidate", fn(sys_icache_invalidate_mac)},
    };
    for (const Shim& r : rows)
        if (symbol == r.name) return r.address;
    return nullptr;
}

}  // namespace macho

#endif  // __aarch64__
