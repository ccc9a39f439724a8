#pragma once
// Call counting for the work of one frame. Inside this executable the
// thirteen GL 1.1 functions that the code base links directly are defined
// here (forwarding to the platform library), the GlApi table can be swapped
// for counting wrappers, and global operator new is replaced. Counting is
// on only between startCounting and stopCounting, and only on the thread
// that started it, so the driver's worker threads and the timed runs of
// the plugin file are never counted.
#include <array>
#include <cstdint>
#include <map>

#include "gl/gl_api.h"

namespace bench {

// The GL 1.1 functions of gl/gl_types.h, in declaration order.
enum Gl11 : int {
    kBindTexture,
    kBlendFunc,
    kDeleteTextures,
    kDisable,
    kDrawArrays,
    kEnable,
    kGenTextures,
    kGetError,
    kGetIntegerv,
    kPixelStorei,
    kTexImage2D,
    kTexParameteri,
    kViewport,
    kGl11Count
};
const char* gl11Name(int index);

// The GlApi entries, in table order.
enum ApiIndex : int {
#define CD_BENCH_API_INDEX(name, ret, params) kApi_##name,
    CD_GL_FUNCTIONS(CD_BENCH_API_INDEX)
#undef CD_BENCH_API_INDEX
        kApiCount
};
const char* apiName(int index);

struct CallCounts {
    std::array<std::uint64_t, kGl11Count> gl11{};
    std::array<std::uint64_t, kApiCount> api{};
    std::uint64_t viewportQueries = 0;      // glGetIntegerv(GL_VIEWPORT)
    std::uint64_t programBindsNonZero = 0;  // glUseProgram(p), p != 0
    std::uint64_t textureBindsNonZero = 0;  // glBindTexture(t, n), n != 0
    std::uint64_t instancedDraws = 0;       // glDrawArraysInstanced + glDrawElementsInstanced
    std::uint64_t allocations = 0;          // operator new from the code under test
    std::uint64_t allocatedBytes = 0;
    std::uint64_t driverAllocations = 0;    // operator new while inside a GL call

    std::uint64_t glCalls() const;
    std::uint64_t drawCalls() const;
    std::uint64_t programBinds() const { return api[kApi_glUseProgram]; }
    std::uint64_t textureBinds() const { return gl11[kBindTexture]; }
    // Every glGet* call, the info-log and uniform-location queries included.
    std::uint64_t getQueries() const;
    std::uint64_t errorChecks() const { return gl11[kGetError]; }
    std::uint64_t framebufferStatusChecks() const { return api[kApi_glCheckFramebufferStatus]; }
    std::uint64_t texturesCreated() const { return gl11[kGenTextures]; }
    std::uint64_t framebuffersCreated() const { return api[kApi_glGenFramebuffers]; }
    std::uint64_t textureUploads() const { return gl11[kTexImage2D]; }
    std::uint64_t programsBuilt() const { return api[kApi_glLinkProgram]; }
};

// Replaces every GlApi entry with a counting wrapper around the loaded one
// (the table must be loaded); removeGlApiWrappers puts the loaded ones back.
void installGlApiWrappers();
void removeGlApiWrappers();

// Zeroes the counts and starts counting on the calling thread.
void startCounting();
// Stops counting and returns what was counted since startCounting.
CallCounts stopCounting();

// When on, every counted allocation prints a backtrace to standard error.
void setTraceAllocations(bool on);

// When on (and counting), every draw call is bracketed by glFinish and
// timed, and the time is booked to the program current at the draw. On a
// driver that renders a pass before the next one can read it (llvmpipe
// does), this is where a frame's time goes.
struct DrawTime {
    std::uint64_t draws = 0;
    double ms = 0;
};
void setDrawProfiling(bool on);
// What was booked since the last call, by GL program name; then forgets it.
std::map<GLuint, DrawTime> takeDrawProfile();

}  // namespace bench
