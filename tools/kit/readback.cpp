/*
 * Owns a ring of `depth` pixel pack buffers with head and count as its only state. queue reads the
 * framebuffer into the slot after the queued ones and fences that copy; take waits on the oldest
 * slot's fence, maps its buffer, copies the pixels out and advances head. Calls must keep count
 * within 0..depth, or HostError is thrown.
 */
#include "tools/kit/readback.h"

#include <cstring>

#include "host/host.h"
#include "host/host_gl.h"

namespace kit {

PboReadback::PboReadback(int width, int height, int depth) : slots(static_cast<std::size_t>(depth)), w(width), h(height) {
    // Computed in GLsizeiptr from the first factor on, so 3840 x 2160 x 4 gives 33,177,600 bytes
    // without int overflow.
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(width) * height * 4;
    for (Slot& slot : slots) {
        glApi.glGenBuffers(1, &slot.buffer);
        glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        // A null pointer only allocates the storage; each slot receives one frame at a time.
        glApi.glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    }
    // Unbound so that pixel reads elsewhere are not redirected into the last buffer.
    glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

PboReadback::~PboReadback() {
    for (Slot& slot : slots) {
        // Either handle is zero when it was never made or has already been consumed.
        if (slot.fence) glApi.glDeleteSync(slot.fence);
        if (slot.buffer) glApi.glDeleteBuffers(1, &slot.buffer);
    }
}

void PboReadback::queue(GLuint framebuffer) {
    if (full()) throw fxhost::HostError("read-back ring is full");
    // The slot after the queued ones: with depth 3, head 2 and count 2 this is (2 + 2) % 3 = 1.
    Slot& slot = slots[static_cast<std::size_t>((head + count) % static_cast<int>(slots.size()))];
    glApi.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With a pack buffer bound the pointer is an offset into it.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glApi.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The fence follows the read, so it signals only once the copy has finished; the flush starts
    // that work now.
    slot.fence = glApi.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    // Counted only after every call has succeeded.
    ++count;
}

void PboReadback::take(std::vector<std::uint8_t>& pixels) {
    if (empty()) throw fxhost::HostError("read-back ring is empty");
    Slot& slot = slots[static_cast<std::size_t>(head)];
    if (slot.fence) {
        // Wait in slices of 1 s; GL_TIMEOUT_EXPIRED just means "still busy".
        for (;;) {
            // The timeout is 1,000,000,000 ns.
            const GLenum state = glApi.glClientWaitSync(slot.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull);
            if (state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED) break;
            if (state == GL_WAIT_FAILED) throw fxhost::HostError("GL: waiting for a frame's read-back failed");
        }
        glApi.glDeleteSync(slot.fence);
        // Cleared so that the destructor does not delete the fence again.
        slot.fence = nullptr;
    }
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
    pixels.resize(bytes);
    glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    const void* mapped = glApi.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
    // head and count are left unchanged, so the same slot is the next to be taken.
    if (!mapped) {
        glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        throw fxhost::HostError("GL: cannot map a read-back buffer");
    }
    std::memcpy(pixels.data(), mapped, bytes);
    glApi.glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // FIFO: frames come out in the order they were queued.
    head = (head + 1) % static_cast<int>(slots.size());
    --count;
}

}  // namespace kit
