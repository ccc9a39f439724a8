// ctype: macOS's <ctype.h> reads the classes of characters 0..127 inline from
// _DefaultRuneLocale.__runetype with its own _CTYPE_ bits, and calls
// __maskrune for the rest. The table is the C locale's, filled from glibc's
// classification of the same characters.
#include "host/macho/macho_shims_internal.h"

#include <ctype.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace macho::libsystem {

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

namespace {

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

}  // namespace

RuneLocale* const defaultRuneLocale = makeRuneLocale();

namespace {

// Characters above 127 have no classes in the C locale.
int maskrune(int c, unsigned long mask) {
    return c >= 0 && c < 256 ? static_cast<int>(defaultRuneLocale->runetype[c] & mask) : 0;
}

}  // namespace

int maskrune_l(int c, unsigned long mask, locale_t) { return maskrune(c, mask); }
int tolower_mac(int c) { return c >= 0 && c < 256 ? defaultRuneLocale->maplower[c] : c; }
int toupper_mac(int c) { return c >= 0 && c < 256 ? defaultRuneLocale->mapupper[c] : c; }
int tolower_mac_l(int c, locale_t) { return tolower_mac(c); }
int toupper_mac_l(int c, locale_t) { return toupper_mac(c); }

}  // namespace macho::libsystem
