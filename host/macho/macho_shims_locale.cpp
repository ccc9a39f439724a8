// Locales: macOS's category numbers and masks, its null locale_t (the C
// locale), and its *_l functions (multibyte and wide conversions, numbers,
// collation, time and formatted text in a locale, localeconv_l's struct lconv).
#include "host/macho/macho_shims_internal.h"

#include <errno.h>
#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace macho::libsystem {

namespace {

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

}  // namespace

locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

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


}  // namespace macho::libsystem
