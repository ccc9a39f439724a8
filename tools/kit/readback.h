#pragma once
// Asynchronous read-back of rendered frames through a small ring of pixel
// buffer objects: glReadPixels into a PBO returns at once, a fence marks
// when the copy is done, and the frame is mapped only a few frames later,
// so reading, encoding and rendering overlap instead of stalling the GPU.
#include <cstdint>
#include <vector>

#include "gl/gl_types.h"

namespace kit {

class PboReadback {
public:
    PboReadback(int width, int height, int depth = 3);
    ~PboReadback();
    PboReadback(const PboReadback&) = delete;
    PboReadback& operator=(const PboReadback&) = delete;

    // Starts copying the colour of `framebuffer` into the next free buffer.
    // The ring must not be full.
    void queue(GLuint framebuffer);
    bool full() const { return count == static_cast<int>(slots.size()); }
    bool empty() const { return count == 0; }
    // Waits for the oldest copy and hands out its pixels: RGBA8, rows
    // bottom-up as GL reads them.
    void take(std::vector<std::uint8_t>& pixels);

private:
    struct Slot {
        GLuint buffer = 0;
        GLsync fence = nullptr;
    };
    std::vector<Slot> slots;
    int w, h;
    int head = 0;   // oldest queued
    int count = 0;
};

}  // namespace kit
