#pragma once
// Textures on framebuffers of their own, created lazily by ensure calls
// that owners make every frame. Creation leaves the host's framebuffer,
// active unit and unit 0 binding as they were; new contents are zero.
#include "gl/gl_types.h"

namespace gl {

// A 2D texture's name, size and format; also the texture half of a target.
struct TextureRecord {
    GLuint texture = 0;
    int width = 0;
    int height = 0;
    GLenum internalFormat = 0;
};

// Allocates a 2D texture into record. Errors left pending by earlier calls
// (the host's included) are taken off the queue first, so only this
// upload's own errors count. True when GL reported none; the name stays in
// the record either way.
bool createTexture2D(TextureRecord& record, int width, int height, GLenum internalFormat,
                     GLenum filter, GLenum wrap, const void* pixels, GLenum pixelFormat,
                     GLenum pixelType, bool mipmaps);

struct RenderTarget {
    GLuint framebuffer = 0;
    GLuint texture = 0;
    int width = 0;
    int height = 0;
    GLenum internalFormat = 0;

    RenderTarget() = default;
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Releases, then creates cleared to zero; true when the target exists.
    bool create(int w, int h, GLenum format, GLenum filter, GLenum wrap);
    // Recreates unless it exists with this size and format (filter and wrap
    // are not compared). True when creation was attempted, failed or not.
    bool ensure(int w, int h, GLenum format, GLenum filter, GLenum wrap);
    void release();
};

struct DoubleTarget {
    RenderTarget targets[2];
    int current = 0;

    RenderTarget& read() { return targets[current]; }
    RenderTarget& write() { return targets[1 - current]; }
    const RenderTarget& read() const { return targets[current]; }
    void swap() { current = 1 - current; }
    void release();
};

// One framebuffer, two textures on colour attachments 0 and 1, both draw
// buffers, for fragment programs with two outputs.
struct TwoAttachmentTarget {
    GLuint framebuffer = 0;
    TextureRecord texture0;
    TextureRecord texture1;

    TwoAttachmentTarget() = default;
    TwoAttachmentTarget(const TwoAttachmentTarget&) = delete;
    TwoAttachmentTarget& operator=(const TwoAttachmentTarget&) = delete;

    bool ensure(int w, int h, GLenum format0, GLenum format1, GLenum filter, GLenum wrap);
    void release();
};

}  // namespace gl
