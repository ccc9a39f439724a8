/* A small Mac image (built with Zig for x86_64-macos and aarch64-macos by
 * scripts/test-macho.sh and scripts/test-arm64.sh) that calls each libSystem
 * import whose arm64 calling convention differs from Linux aarch64's:
 * the variadic ones (Apple arm64 passes every variadic argument on the
 * stack in 8-byte slots), vfprintf (Apple's va_list is a pointer to those
 * slots), the long double ones (a 64-bit double on Apple arm64, so %L
 * conversions and strtold work on doubles), and localeconv_l (plain char is
 * signed on Apple: CHAR_MAX is 127), and bzero (an import of its own on
 * both). The calls pass more arguments than
 * there are argument registers, doubles among integers, long doubles
 * before other arguments.
 *
 * macProbe writes one line per call; macho-probe prints them and the
 * scripts compare them with abi_expected.txt, the answers C and Apple's
 * libc document for these calls. Results are written by the helpers here,
 * never through the functions under test; doubles as their IEEE-754 bits.
 */
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>
#include <xlocale.h>

/* No shim gives fork: as a weak import it stays null, as dyld leaves it. */
extern pid_t fork(void) __attribute__((weak_import));

typedef struct {
    char* at;
    char* end;
} Out;

static void put(Out* o, const char* s) {
    while (*s && o->at + 1 < o->end) *o->at++ = *s++;
    *o->at = 0;
}
static void putInt(Out* o, long v) {
    char digits[24];
    int n = 0;
    unsigned long u = v < 0 ? 0ul - (unsigned long)v : (unsigned long)v;
    do digits[n++] = (char)('0' + u % 10); while ((u /= 10) != 0);
    if (v < 0) put(o, "-");
    while (n) {
        char one[2] = {digits[--n], 0};
        put(o, one);
    }
}
static void putBits(Out* o, double d) {
    unsigned long long bits;
    memcpy(&bits, &d, 8);
    char hex[19] = "0x";
    for (int i = 0; i < 16; ++i) hex[2 + i] = "0123456789abcdef"[(bits >> (60 - 4 * i)) & 15];
    hex[18] = 0;
    put(o, hex);
}
static void line(Out* o, const char* name, const char* text) {
    put(o, name);
    put(o, ": ");
    put(o, text);
    put(o, "\n");
}

static void logTo(FILE* f, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
}

__attribute__((visibility("default"))) int macProbe(const char* scratch, char* out, unsigned long size) {
    Out o = {out, out + size};
    *out = 0;
    char b[256];

    snprintf(b, sizeof b, "%d %d %d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
    line(&o, "snprintf twelve ints", b);
    snprintf(b, sizeof b, "%.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f", 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8,
             0.9, 1.0);
    line(&o, "snprintf ten doubles", b);
    snprintf(b, sizeof b, "%d %s %.3f %c %ld %u %x %.2e %g %d %d %.1f", 1, "two", 3.25, 'c', -5L, 6u, 0xab, 12345.678,
             0.5, 10, 11, -12.3);
    line(&o, "snprintf mixed", b);
    snprintf(b, sizeof b, "%.3Lf %Lg %.2Le|%d|%s", 2.5L, 0.1L, 1234.5L, 7, "x");
    line(&o, "snprintf long doubles", b);
    snprintf(b, sizeof b, "%5.1f|%-4d|%+d|%*d|%%", 2.3, 3, 4, 3, 5);
    line(&o, "snprintf widths", b);

    snprintf_l(b, sizeof b, NULL, "%.2f|%d|%Lg|%s", 1.5, 42, 0.75L, "l");
    line(&o, "snprintf_l", b);

    char* made = NULL;
    const int length = asprintf_l(&made, NULL, "%s-%d-%.1f-%Lg-%d", "a", 9, 2.5, 0.125L, -1);
    line(&o, "asprintf_l", made ? made : "(null)");
    put(&o, "asprintf_l length: ");
    putInt(&o, length);
    put(&o, "\n");
    free(made);

    {
        int i = 0;
        double d = 0;
        long double ld = 0;
        char word[16] = "";
        short h = 0;
        const int n = sscanf("42 3.5 2.25 word 7", "%d %lf %Lf %15s %hd", &i, &d, &ld, word, &h);
        put(&o, "sscanf: ");
        putInt(&o, n);
        put(&o, " ");
        putInt(&o, i);
        put(&o, " ");
        putBits(&o, d);
        put(&o, " ");
        putBits(&o, (double)ld);
        put(&o, " ");
        put(&o, word);
        put(&o, " ");
        putInt(&o, h);
        put(&o, "\n");
    }
    {
        double d = 0;
        int k = 0;
        long double ld = 0;
        const int n = sscanf_l("1.25,8;0.1", NULL, "%lf,%d;%Lg", &d, &k, &ld);
        put(&o, "sscanf_l: ");
        putInt(&o, n);
        put(&o, " ");
        putBits(&o, d);
        put(&o, " ");
        putInt(&o, k);
        put(&o, " ");
        putBits(&o, (double)ld);
        put(&o, "\n");
    }
    {
        wchar_t w[64];
        const int n = swprintf(w, 64, L"%d|%ls|%.2f|%Lg|%d %d %d %d %d %d %d %d", 5, L"wide", 0.3, 0.5L, 1, 2, 3, 4, 5, 6,
                               7, 8);
        char narrow[64];
        int k = 0;
        for (; k < 63 && w[k]; ++k) narrow[k] = w[k] < 128 ? (char)w[k] : '?';
        narrow[k] = 0;
        line(&o, "swprintf", narrow);
        put(&o, "swprintf length: ");
        putInt(&o, n);
        put(&o, "\n");
    }
    {
        FILE* f = fopen(scratch, "w");
        if (f) {
            fprintf(f, "%s %d %.2f %Lg %d %d %d %d %d %d %d %d %d\n", "fprintf", 1, 2.5, 0.25L, 3, 4, 5, 6, 7, 8, 9, 10, 11);
            logTo(f, "%s %.1f %d %Lg %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f", "vfprintf", 1.5, 2, 0.75L, 0.1, 0.2,
                  0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9);
            fclose(f);
        }
        char text[256] = "";
        f = fopen(scratch, "r");
        if (f) {
            const size_t n = fread(text, 1, sizeof text - 1, f);
            text[n] = 0;
            fclose(f);
        }
        for (char* p = text; *p; ++p)
            if (*p == '\n') *p = '/';
        line(&o, "fprintf and vfprintf", text);
    }
    {
        char* end = NULL;
        const char* s1 = "0.1";
        const long double a = strtold(s1, &end);
        put(&o, "strtold: ");
        putBits(&o, (double)a);
        put(&o, " ");
        putInt(&o, end - s1);
        put(&o, "\n");
        const char* s2 = "2.5e-3x";
        const long double c = strtold_l(s2, &end, NULL);
        put(&o, "strtold_l: ");
        putBits(&o, (double)c);
        put(&o, " ");
        putInt(&o, end - s2);
        put(&o, "\n");
        wchar_t* wend = NULL;
        const wchar_t* s3 = L"-1.75 rest";
        const long double w = wcstold(s3, &wend);
        put(&o, "wcstold: ");
        putBits(&o, (double)w);
        put(&o, " ");
        putInt(&o, wend - s3);
        put(&o, "\n");
    }
    {
        locale_t c = newlocale(LC_ALL_MASK, "C", NULL);
        const locale_t which[2] = {NULL, c};
        for (int k = 0; k < 2; ++k) {
            const struct lconv* l = localeconv_l(which[k]);
            put(&o, k == 0 ? "localeconv_l null: " : "localeconv_l C: ");
            put(&o, "'");
            put(&o, l->decimal_point);
            put(&o, "' '");
            put(&o, l->thousands_sep);
            put(&o, "' '");
            put(&o, l->currency_symbol);
            put(&o, "'");
            const char fields[14] = {l->int_frac_digits, l->frac_digits, l->p_cs_precedes, l->p_sep_by_space,
                                     l->n_cs_precedes, l->n_sep_by_space, l->p_sign_posn, l->n_sign_posn,
                                     l->int_p_cs_precedes, l->int_n_cs_precedes, l->int_p_sep_by_space,
                                     l->int_n_sep_by_space, l->int_p_sign_posn, l->int_n_sign_posn};
            for (int i = 0; i < 14; ++i) {
                put(&o, " ");
                putInt(&o, fields[i]);
            }
            put(&o, "\n");
        }
        freelocale(c);
    }
    {
        /* Zeroes of a length known only at run time: the compiler calls
         * libSystem's bzero for them (_bzero on arm64, ___bzero on x86_64).
         * Answered as the runs of untouched, zeroed and untouched bytes. */
        unsigned char z[48];
        for (int i = 0; i < 48; ++i) z[i] = 0xab;
        volatile size_t length = 37;
        (bzero)(z + 5, length); /* the function, not a checking macro */
        int runs[3] = {0, 0, 0}, run = 0;
        for (int i = 0; i < 48; ++i) {
            if (run == 0 && z[i] == 0) run = 1;
            if (run == 1 && z[i] != 0) run = 2;
            runs[run] += (z[i] == (run == 1 ? 0 : 0xab));
        }
        put(&o, "bzero: ");
        for (int i = 0; i < 3; ++i) {
            putInt(&o, runs[i]);
            put(&o, i < 2 ? " " : "\n");
        }
    }
    line(&o, "weak import without a shim", fork ? "bound" : "null");
    return (int)(o.at - out);
}
