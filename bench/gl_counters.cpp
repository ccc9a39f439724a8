/*
 * Counts the GL calls and heap allocations of one thread over one frame. The GL 1.1 entry points
 * defined at the end forward to the next definition found by dlsym. installGlApiWrappers swaps
 * each GlApi table pointer for an ApiWrap that calls the loaded pointer kept in realApi. Both
 * routes bump the shared counts through GlCall, whose thread-local depth lets the replaced
 * operator new book driver allocations separately. startCounting zeroes counts and arms the
 * calling thread; stopCounting disarms it and returns a copy.
 */
#include "bench/gl_counters.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/host_gl.h"

namespace bench {
namespace {

// Per-thread: only the thread that called startCounting counts, and the
// depth of GL calls tells the code under test from the driver beneath it.
thread_local bool tlCounting = false;
// Depth of nested GL calls on this thread; while it is above zero, an allocation is booked as the
// driver's.
thread_local int tlInsideGl = 0;
thread_local bool tlTracing = false;  // guards against allocations while tracing

// Shared by all threads, but written only by a thread whose thread-local tlCounting is set.
CallCounts counts;
bool traceAllocations = false;

// The loaded GlApi pointers saved by installGlApiWrappers, indexed by ApiIndex; the wrappers call
// through them.
void* realApi[kApiCount] = {};
bool wrappersInstalled = false;

bool drawProfiling = false;
// The last program passed through the wrapped glUseProgram. It is updated whether or not counting
// is on, so it is already right when counting starts.
GLuint currentProgram = 0;
std::map<GLuint, DrawTime> drawProfile;

// Runs a draw; when profiling, finishes the work before it, then times the
// draw to its finish.
template <typename Draw>
void profiledDraw(Draw draw) {
    // Both switches are needed: a draw on an uncounted thread, or with profiling off, runs
    // untimed.
    if (!(tlCounting && drawProfiling)) {
        draw();
        return;
    }
    ::glFinish();
    const auto t0 = std::chrono::steady_clock::now();
    draw();
    ::glFinish();
    // Finishing before the draw keeps earlier queued work out of the interval; finishing after it
    // makes the interval cover the draw's own execution.
    DrawTime& slot = drawProfile[currentProgram];
    slot.draws += 1;
    slot.ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The order must match the Gl11 enum, because gl11Name indexes this array by it.
const char* const kGl11Names[kGl11Count] = {
    "glBindTexture", "glBlendFunc",  "glDeleteTextures", "glDisable",       "glDrawArrays",
    "glEnable",      "glGenTextures", "glGetError",      "glGetIntegerv",   "glPixelStorei",
    "glTexImage2D",  "glTexParameteri", "glViewport"};

// Counts one GL call on entry and marks the thread as inside GL until the
// forwarded call returns.
struct GlCall {
    // Depth is raised even when not counting, so it stays balanced if counting starts or stops
    // while a call is in progress.
    explicit GlCall(std::uint64_t& counter) {
        if (tlCounting) ++counter;
        ++tlInsideGl;
    }
    ~GlCall() { --tlInsideGl; }
    GlCall(const GlCall&) = delete;
    GlCall& operator=(const GlCall&) = delete;
};

template <int I, typename F>
struct ApiWrap;

template <int I, typename R, typename... A>
struct ApiWrap<I, R(CD_GLAPIENTRY*)(A...)> {
    static R CD_GLAPIENTRY call(A... args) {
        GlCall scope(counts.api[I]);
        // realApi[I] was saved from this same table entry, so casting it back to the entry's own
        // type calls the loaded function unchanged.
        return reinterpret_cast<R(CD_GLAPIENTRY*)(A...)>(realApi[I])(args...);
    }
};

// Special cases that also feed the summary counters.
void CD_GLAPIENTRY countedUseProgram(GLuint program) {
    // Forwarding through ApiWrap also bumps api[kApi_glUseProgram], so programBinds counts every
    // bind and programBindsNonZero only binds of a real program.
    if (tlCounting && program != 0) ++counts.programBindsNonZero;
    currentProgram = program;
    ApiWrap<kApi_glUseProgram, decltype(glApi.glUseProgram)>::call(program);
}
void CD_GLAPIENTRY countedDrawArraysInstanced(GLenum mode, GLint first, GLsizei count,
                                              GLsizei instances) {
    // Counted here and also, through ApiWrap, in api[], which drawCalls sums; the profiling timer
    // surrounds only the forwarded call.
    if (tlCounting) ++counts.instancedDraws;
    profiledDraw([&] {
        ApiWrap<kApi_glDrawArraysInstanced, decltype(glApi.glDrawArraysInstanced)>::call(
            mode, first, count, instances);
    });
}
void CD_GLAPIENTRY countedDrawElementsInstanced(GLenum mode, GLsizei count, GLenum type,
                                                const void* indices, GLsizei instances) {
    if (tlCounting) ++counts.instancedDraws;
    profiledDraw([&] {
        ApiWrap<kApi_glDrawElementsInstanced, decltype(glApi.glDrawElementsInstanced)>::call(
            mode, count, type, indices, instances);
    });
}

template <typename F>
F nextSymbol(const char* name) {
    // RTLD_NEXT skips this executable's own definitions, so it finds the platform library's
    // function rather than the wrapper itself.
    void* p = dlsym(RTLD_NEXT, name);
    if (!p) {
        std::fprintf(stderr, "caldrift_bench: %s not found in the GL library\n", name);
        // There is no fallback: a missing symbol aborts the process at its first call.
        std::abort();
    }
    return reinterpret_cast<F>(p);
}

void noteAllocation(std::size_t size) {
    // Nothing is booked outside counting. While a backtrace is being printed, allocations on this
    // thread are ignored, so tracing cannot recurse into itself.
    if (!tlCounting || tlTracing) return;
    if (tlInsideGl > 0) {
        ++counts.driverAllocations;
        return;
    }
    // Bytes are counted at the requested size, before allocate rounds 0 up to 1.
    ++counts.allocations;
    counts.allocatedBytes += size;
    if (traceAllocations) {
        tlTracing = true;
        void* frames[32];
        const int n = backtrace(frames, 32);
        std::fprintf(stderr, "caldrift_bench: allocation of %zu bytes during a counted frame:\n",
                     size);
        backtrace_symbols_fd(frames, n, STDERR_FILENO);
        tlTracing = false;
    }
}

// Follows operator new's standard contract: on failure it calls the installed new handler and
// retries, or throws bad_alloc when no handler is set.
void* allocate(std::size_t size) {
    noteAllocation(size);
    // A zero-byte request still gets a distinct non-null pointer, since malloc(0) may return null,
    // which the loop would treat as failure.
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

// Any exception from allocate, whether bad_alloc or one thrown by a new handler, becomes nullptr,
// as the nothrow forms require.
void* allocateNoThrow(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// An out-of-range index gives "?" instead of reading past the array.
const char* gl11Name(int index) {
    return index >= 0 && index < kGl11Count ? kGl11Names[index] : "?";
}

const char* apiName(int index) {
    return index >= 0 && index < kApiCount ? gl::glApiNames()[index] : "?";
}

std::uint64_t CallCounts::glCalls() const {
    std::uint64_t n = 0;
    for (auto c : gl11) n += c;
    for (auto c : api) n += c;
    return n;
}

std::uint64_t CallCounts::drawCalls() const {
    return gl11[kDrawArrays] + api[kApi_glDrawArraysInstanced] + api[kApi_glDrawElementsInstanced];
}

std::uint64_t CallCounts::getQueries() const {
    std::uint64_t n = gl11[kGetIntegerv];
    for (int i = 0; i < kApiCount; ++i)
        if (std::strncmp(apiName(i), "glGet", 5) == 0) n += api[i];
    return n;
}

void installGlApiWrappers() {
    // Installing twice would save the wrappers themselves into realApi and make each wrapper call
    // itself, so a second call returns at once.
    if (wrappersInstalled) return;
#define CD_BENCH_WRAP(name, ret, params)                             \
    realApi[kApi_##name] = reinterpret_cast<void*>(glApi.name);     \
    glApi.name = &ApiWrap<kApi_##name, decltype(glApi.name)>::call;
    // Expands once per table entry: it saves the loaded pointer, then points the entry at its
    // generic wrapper. The three lines after this replace three of those wrappers, but their
    // realApi slots are already saved.
    CD_GL_FUNCTIONS(CD_BENCH_WRAP)
#undef CD_BENCH_WRAP
    glApi.glUseProgram = &countedUseProgram;
    glApi.glDrawArraysInstanced = &countedDrawArraysInstanced;
    glApi.glDrawElementsInstanced = &countedDrawElementsInstanced;
    wrappersInstalled = true;
}

void removeGlApiWrappers() {
    if (!wrappersInstalled) return;
#define CD_BENCH_UNWRAP(name, ret, params) \
    glApi.name = reinterpret_cast<decltype(glApi.name)>(realApi[kApi_##name]);
    // Restoring every entry from realApi also undoes the three special-case wrappers.
    CD_GL_FUNCTIONS(CD_BENCH_UNWRAP)
#undef CD_BENCH_UNWRAP
    wrappersInstalled = false;
}

void startCounting() {
    // Counts are reset before the thread is armed, so nothing from an earlier frame carries over.
    counts = CallCounts{};
    tlCounting = true;
}

CallCounts stopCounting() {
    // Returns a copy; counts keeps its values until the next startCounting.
    tlCounting = false;
    return counts;
}

void setTraceAllocations(bool on) { traceAllocations = on; }

void setDrawProfiling(bool on) { drawProfiling = on; }

std::map<GLuint, DrawTime> takeDrawProfile() {
    std::map<GLuint, DrawTime> out;
    // Swapping hands back the booked times and leaves drawProfile empty for the next frame.
    out.swap(drawProfile);
    return out;
}

}  // namespace bench

// ---- The GL 1.1 functions, defined in the executable --------------------
// The code under test links these by name; a definition here wins over the
// platform library's at link time. Hidden, so that the plugin file loaded
// for the timed runs keeps calling the platform library directly.
#define CD_BENCH_HIDDEN __attribute__((visibility("hidden")))
using namespace bench;

extern "C" {

CD_BENCH_HIDDEN void CD_GLAPIENTRY glBindTexture(GLenum target, GLuint texture) {
    // A function-local static: dlsym runs only on the first call, and the language guarantees that
    // this initialisation happens once even with several threads.
    static auto real = nextSymbol<void(CD_GLAPIENTRY*)(GLenum, GLuint)>("glBindTexture");
    // Counted in addition to the general glBindTexture counter, so textureBinds minus
    // textureBindsNonZero gives the number of unbinds.
    if (tlCounting && texture != 0) ++counts.textureBindsNonZero;
    GlCall scope(counts.gl11[kBindTexture]);
    real(target, texture);
}

CD_BENCH_HIDDEN void CD_GLAPIENTRY glBlendFunc(GLenum sfactor, GLenum dfactor) {
    static auto real = nextSymbol<void(CD_GLAPIENTRY*)(GLenum, GLenum)>("glBlendFunc");
    GlCall scope(counts.gl11[kBlendFunc]);
    real(sfactor, dfactor);
}

CD_BENCH_HIDDEN void CD_GLAPIENTRY glDeleteTextures(GLsizei n, const GLuint* textures) {
    static auto real = nextSymbol<void(CD_GLAPIENTRY*)(GLsizei, const GLuint*)>("glDeleteTextures");
    GlCall scope(counts.gl11[kDeleteTextures]);
    real(n, textures);
}

CD_BENCH_HIDDEN void CD_GLAPIENTRY glDisable(GLenum cap) {
    static auto real = nextSymbol<void(CD_GLAPIENTRY*)(GLenum)>("glDisable");
    GlCall scope(counts.gl11[kDisable]);
    real(cap);
}

CD_BENCH_HIDDEN void CD_GLAPIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    static auto real = nextSymbol<void(CD_GLAPIENTRY*)(GLenum, GLint, GLsizei)>("glDrawArrays");
    // The call is counted on entry; when profiling is on, only the forwarded call is timed.
    GlCall scope(counts.gl11[kDrawArrays]);
    profiledDraw([&] { real(mode, first, count); });
}

CD_BENCH_HIDDEN void CD_GLAPIENTRY glEnable(GLenum cap) {
    static auto real = nextSymbol<void(CD_GLAPIENTRY*)(GLenum)>("glEnable");
    GlCall scope(counts.gl11[kEnable]);
    real(cap);
}

CD_BENCH_HIDDEN void CD_GLAPIENTRY glGenTextures(GLsizei n, GLuint* textures) {
    static auto real = nextSymbol<void(CD_GLAPIENTRY*)(GLsizei, GLuint*)>("glGenTextures");
    GlCall scope(counts.gl11[kGenTextures]);
    real(n, textures);
}

CD_BENCH_HIDDEN GLenum CD_GLAPIENTRY glGetError(void) {
    static auto real = nextSymbol<GLenum(CD_GLAPIENTRY*)(void)>("glGetError");
    GlCall scope(counts.gl11[kGetError]);
    return real();
}

CD_BENCH_HIDDEN void CD_GLAPIENTRY glGetIntegerv(GLenum pname, GLint* data) {
    static auto real = nextSymbol<void(CD_GLAPIENTRY*)(GLenum, GLint*)>("glGetIntegerv");
    // Viewport queries are counted twice: here and in gl11[kGetIntegerv].
    if (tlCounting && pname == GL_VIEWPORT) ++counts.viewportQueries;
    GlCall scope(counts.gl11[kGetIntegerv]);
    real(pname, data);
}

CD_BENCH_HIDDEN void CD_GLAPIENTRY glPixelStorei(GLenum pname, GLint param) {
    static auto real = nextSymbol<void(CD_GLAPIENTRY*)(GLenum, GLint)>("glPixelStorei");
    GlCall scope(counts.gl11[kPixelStorei]);
    real(pname, param);
}

CD_BENCH_HIDDEN void CD_GLAPIENTRY glTexImage2D(GLenum target, GLint level, GLint internalformat,
                                                GLsizei width, GLsizei height, GLint border,
                                                GLenum format, GLenum type, const void* pixels) {
    static auto real =
        nextSymbol<void(CD_GLAPIENTRY*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum,
                                        GLenum, const void*)>("glTexImage2D");
    GlCall scope(counts.gl11[kTexImage2D]);
    real(target, level, internalformat, width, height, border, format, type, pixels);
}

CD_BENCH_HIDDEN void CD_GLAPIENTRY glTexParameteri(GLenum target, GLenum pname, GLint param) {
    static auto real = nextSymbol<void(CD_GLAPIENTRY*)(GLenum, GLenum, GLint)>("glTexParameteri");
    GlCall scope(counts.gl11[kTexParameteri]);
    real(target, pname, param);
}

CD_BENCH_HIDDEN void CD_GLAPIENTRY glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    static auto real = nextSymbol<void(CD_GLAPIENTRY*)(GLint, GLint, GLsizei, GLsizei)>("glViewport");
    GlCall scope(counts.gl11[kViewport]);
    real(x, y, width, height);
}

}  // extern "C"

// ---- Global operator new and delete ---------------------------------------
// Default visibility: the C++ runtime's own allocations (std::string growth
// inside libstdc++) must come here too.
#define CD_BENCH_VISIBLE __attribute__((visibility("default")))

// Every replaced form of new goes through allocate, so counting and the new-handler loop apply to
// all of them.
CD_BENCH_VISIBLE void* operator new(std::size_t size) { return allocate(size); }
CD_BENCH_VISIBLE void* operator new[](std::size_t size) { return allocate(size); }
CD_BENCH_VISIBLE void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size);
}
CD_BENCH_VISIBLE void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size);
}
// allocate gets its memory from malloc, so every delete form releases it with free, ignoring any
// size or nothrow argument.
CD_BENCH_VISIBLE void operator delete(void* p) noexcept { std::free(p); }
CD_BENCH_VISIBLE void operator delete[](void* p) noexcept { std::free(p); }
CD_BENCH_VISIBLE void operator delete(void* p, std::size_t) noexcept { std::free(p); }
CD_BENCH_VISIBLE void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
CD_BENCH_VISIBLE void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
CD_BENCH_VISIBLE void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
