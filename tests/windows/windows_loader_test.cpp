// The GL entry-point loader's Windows paths, on a real WGL context:
// names that wglGetProcAddress resolves, and the fallback to opengl32.dll
// for the answers 0, 1, 2, 3 and -1 that drivers give for "not found".
// Exit code 0 when every check passed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gl/gl_api.h"
#include "host/host.h"
#include "tests/windows/check.h"

namespace {

using wintest::Checks;

constexpr const char* kMadeUpName = "glCaldriftNoSuchFunction";

void* realWgl(const char* name) { return reinterpret_cast<void*>(wglGetProcAddress(name)); }

void* fromOpenGl32(const char* name) {
    static HMODULE module = GetModuleHandleA("opengl32.dll");
    return module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

// The seam's replacement for wglGetProcAddress: answers `notFound` for the
// names in `forced` (every name when it is empty) and asks the real one for
// the rest; counts the names asked.
std::intptr_t notFound = 0;
std::vector<std::string> forced;
int lookups = 0;

void* fakeWgl(const char* name) {
    ++lookups;
    bool force = forced.empty();
    for (const std::string& f : forced) force = force || f == name;
    return force ? reinterpret_cast<void*>(notFound) : realWgl(name);
}

void sentinelFunction() {}
void* sentinelWgl(const char*) { return reinterpret_cast<void*>(&sentinelFunction); }

std::string hex(const void* p) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%p", p);
    return buffer;
}

void checkRealLookups(Checks& t) {
    t.check(gl::glApiLoadState() == 0, "the context's first load resolved all 68 entries");
    const char* const* names = gl::glApiNames();
    int viaWgl = 0, matching = 0;
    for (int i = 0; i < gl::kGlApiEntryCount; ++i) {
        void* direct = realWgl(names[i]);
        const auto bits = reinterpret_cast<std::intptr_t>(direct);
        const bool found = bits != 0 && bits != 1 && bits != 2 && bits != 3 && bits != -1;
        if (found) ++viaWgl;
        if (gl::getGlProc(names[i]) == (found ? direct : fromOpenGl32(names[i]))) ++matching;
    }
    t.note(std::to_string(viaWgl) + " of 68 resolved by wglGetProcAddress itself");
    t.check(viaWgl > 0, "wglGetProcAddress resolves table names on the WGL context");
    t.check(matching == gl::kGlApiEntryCount,
            "getGlProc gives wglGetProcAddress's answer when it is a real one",
            std::to_string(matching) + " of 68");
    // GL 1.1 functions live only in opengl32.dll itself.
    void* getError = gl::getGlProc("glGetError");
    t.check(getError != nullptr && getError == fromOpenGl32("glGetError"),
            "glGetError resolves to opengl32.dll's export", hex(getError));
    t.check(gl::getGlProc(kMadeUpName) == nullptr, "a made-up name resolves to null");
}

void checkFallback(Checks& t) {
    for (const std::intptr_t value : {std::intptr_t(0), std::intptr_t(1), std::intptr_t(2),
                                      std::intptr_t(3), std::intptr_t(-1)}) {
        const std::string tag = "wglGetProcAddress answering " + std::to_string(value) + ": ";
        notFound = value;
        forced.clear();
        lookups = 0;
        gl::testing::setWglGetProcAddress(&fakeWgl);
        void* getError = gl::getGlProc("glGetError");
        void* madeUp = gl::getGlProc(kMadeUpName);
        void* viewport = gl::getGlProc("glViewport");
        gl::testing::setWglGetProcAddress(nullptr);
        t.check(lookups == 3, tag + "the seam was asked first", std::to_string(lookups));
        t.check(getError != nullptr && getError == fromOpenGl32("glGetError"),
                tag + "glGetError comes from opengl32.dll", hex(getError));
        t.check(viewport != nullptr && viewport == fromOpenGl32("glViewport"),
                tag + "glViewport comes from opengl32.dll", hex(viewport));
        t.check(madeUp == nullptr, tag + "a made-up name is missing (null)", hex(madeUp));
    }

    // Any other answer is an address and is returned as it is.
    gl::testing::setWglGetProcAddress(&sentinelWgl);
    void* p = gl::getGlProc("glGetError");
    gl::testing::setWglGetProcAddress(nullptr);
    t.check(p == reinterpret_cast<void*>(&sentinelFunction),
            "a real-looking answer is not second-guessed", hex(p));

    // With every answer "not found", each of the 68 is exactly what
    // opengl32.dll exports under that name, null included.
    notFound = 2;
    forced.clear();
    gl::testing::setWglGetProcAddress(&fakeWgl);
    int same = 0;
    const char* const* names = gl::glApiNames();
    for (int i = 0; i < gl::kGlApiEntryCount; ++i)
        if (gl::getGlProc(names[i]) == fromOpenGl32(names[i])) ++same;
    gl::testing::setWglGetProcAddress(nullptr);
    t.check(same == gl::kGlApiEntryCount, "the fallback answers GetProcAddress(opengl32.dll) as it comes",
            std::to_string(same) + " of 68");
}

void checkMissingEntry(Checks& t) {
    // One entry that neither wglGetProcAddress nor opengl32.dll has fails the
    // whole load, once and for good, even for an entry the effect never calls.
    const bool opengl32HasIt = fromOpenGl32("glGetStringi") != nullptr;
    if (!t.check(!opengl32HasIt, "opengl32.dll itself does not export glGetStringi")) return;
    notFound = -1;
    forced = {"glGetStringi"};
    lookups = 0;
    gl::testing::setWglGetProcAddress(&fakeWgl);
    gl::testing::resetLoader();
    const bool first = gl::ensureGlApi();
    const int firstLookups = lookups;
    t.check(!first, "a load missing glGetStringi fails");
    t.check(gl::glApiLoadState() == 1, "load state 1 after the failed load");
    t.check(firstLookups == gl::kGlApiEntryCount, "all 68 names were looked up",
            std::to_string(firstLookups));
    t.check(glApi.glGetStringi == nullptr && glApi.glCreateShader != nullptr &&
                glApi.glFenceSync != nullptr,
            "the missing slot is null, the resolved ones keep their pointers");

    gl::testing::setWglGetProcAddress(nullptr);  // everything findable now
    const bool second = gl::ensureGlApi();
    t.check(!second && lookups == firstLookups, "a second attempt answers the first result without lookups");

    // Back to a good table for anything after this.
    gl::testing::resetLoader();
    t.check(gl::ensureGlApi() && gl::glApiLoadState() == 0, "a fresh load on the real lookup succeeds");
    forced.clear();
}

}  // namespace

int main() {
    Checks t;
    std::unique_ptr<fxhost::GlContext> context;
    t.group("WGL context", [&] {
        context = std::make_unique<fxhost::GlContext>();
        t.note("GL " + context->version() + " on " + context->renderer());
        t.check(context->coreProfile() && context->majorVersion() * 10 + context->minorVersion() >= 41,
                "an OpenGL 4.1+ core context");
    });
    if (!context) return t.finish();  // the failed group counts
    t.group("names resolved on the context", [&] { checkRealLookups(t); });
    t.group("fallback to opengl32.dll", [&] { checkFallback(t); });
    t.group("a missing entry point", [&] { checkMissingEntry(t); });
    context.reset();
    return t.finish();
}
