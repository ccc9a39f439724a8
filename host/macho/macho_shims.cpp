// The table of every libSystem import a Mac image may have, and the lookup
// the loader binds imports through. Where macOS and glibc agree on a
// function's ABI (its types' sizes and layouts and the meaning of its
// numbers), the import binds to glibc's function itself; every other shim
// says which difference it bridges, in the file of what it bridges
// (macho_shims_threads.cpp, _locale, _ctype, _clock, _system, _dyld, _unwind,
// _registry). Layouts and values are those of the macOS SDK headers (x86_64).
#include "host/macho/macho_shims.h"

#include <dlfcn.h>
#include <math.h>
#include <nl_types.h>
#include <pthread.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "host/macho/macho_shims_internal.h"

namespace macho {

namespace {

using namespace libsystem;

// Sorted by name for lookup. Each row: the Mach-O name, and what it binds to.
const std::vector<Shim>& shims() {
    static const std::vector<Shim> table = [] {
        std::vector<Shim> t = {
            // pthread: translated objects, see macho_shims_threads.cpp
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

}  // namespace macho
