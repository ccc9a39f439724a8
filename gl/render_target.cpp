/*
 * Creates and frees the GL objects behind the render-target types. createTexture2D allocates one
 * 2D texture and saves and restores the host's active unit, unit-0 binding, unpack alignment and
 * pixel-unpack buffer around the upload. The targets build on it: they attach their textures to a
 * new framebuffer between a SavedFramebuffers capture and its restore, then clear the result to
 * zero. noteObjectsChanged is called whenever objects are made or deleted, and the ensure methods
 * rebuild only when size or format changed.
 */
#include "gl/render_target.h"

#include "gl/draw_state.h"
#include "gl/gl_api.h"

namespace gl {

namespace {

// For a null-data allocation, derives the client layout from the internal format: GL_RG16F gives
// GL_RG with GL_FLOAT, while GL_RGBA8 and any unlisted format give GL_RGBA with GL_UNSIGNED_BYTE.
void defaultPixelFormat(GLenum internalFormat, GLenum& format, GLenum& type) {
    switch (internalFormat) {
    case GL_R8: format = GL_RED; type = GL_UNSIGNED_BYTE; break;
    case GL_RG8: format = GL_RG; type = GL_UNSIGNED_BYTE; break;
    case GL_R16F:
    case GL_R32F: format = GL_RED; type = GL_FLOAT; break;
    case GL_RG16F:
    case GL_RG32F: format = GL_RG; type = GL_FLOAT; break;
    case GL_RGBA16F:
    case GL_RGBA32F: format = GL_RGBA; type = GL_FLOAT; break;
    default: format = GL_RGBA; type = GL_UNSIGNED_BYTE; break;
    }
}

// The host may have different draw and read framebuffers bound; binding
// GL_FRAMEBUFFER replaces both, so both are saved and put back.
struct SavedFramebuffers {
    GLint draw = 0;
    GLint read = 0;
    SavedFramebuffers() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    }
    void restore() const {
        glApi.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
        glApi.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    }
};

void deleteTexture(TextureRecord& record) {
    noteObjectsChanged();
    if (record.texture != 0) glDeleteTextures(1, &record.texture);
    record = TextureRecord{};
}

const GLfloat kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};

}  // namespace

bool createTexture2D(TextureRecord& record, int width, int height, GLenum internalFormat,
                     GLenum filter, GLenum wrap, const void* pixels, GLenum pixelFormat,
                     GLenum pixelType, bool mipmaps) {
    // A host may leave an error in the queue; it is not this upload's.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }

    noteObjectsChanged();
    // Unit 0 is made active and its binding saved, so binding the new texture disturbs only that
    // unit, and only until it is restored below.
    GLint savedUnit = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &savedUnit);
    glApi.glActiveTexture(GL_TEXTURE0);
    GLint savedTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);

    glGenTextures(1, &record.texture);
    glBindTexture(GL_TEXTURE_2D, record.texture);

    if (!pixels) defaultPixelFormat(internalFormat, pixelFormat, pixelType);
    // Alignment 1 means rows are tightly packed: a 3-pixel GL_RGB byte row is read as 9 bytes,
    // where the default alignment of 4 would expect 12.
    GLint savedAlignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &savedAlignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // With a host's pixel-unpack buffer bound, the pointer would be read as
    // an offset into that buffer: the upload would copy the host's bytes, or
    // fail when the buffer is smaller than the texture.
    GLint savedUnpackBuffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &savedUnpackBuffer);
    if (savedUnpackBuffer != 0) glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0,
                 pixelFormat, pixelType, pixels);
    if (savedUnpackBuffer != 0)
        glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(savedUnpackBuffer));
    glPixelStorei(GL_UNPACK_ALIGNMENT, savedAlignment);

    if (mipmaps) {
        // Mipmaps are built from the level just uploaded, and the minification filter is then
        // forced to trilinear, so in this case the filter argument only sets magnification.
        glApi.glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    } else {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap));

    // The binding is restored while unit 0 is still active, and only then the unit; the reverse
    // order would rebind the host's own unit to the saved unit-0 texture.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedTexture));
    glApi.glActiveTexture(static_cast<GLenum>(savedUnit));

    record.width = width;
    record.height = height;
    record.internalFormat = internalFormat;
    // Only errors raised since the drain above count. Size and format are recorded either way, and
    // the texture name stays for the caller to delete.
    return glGetError() == GL_NO_ERROR;
}

bool RenderTarget::create(int w, int h, GLenum format, GLenum filter, GLenum wrap) {
    release();
    if (w <= 0 || h <= 0) return false;
    TextureRecord record;
    const bool uploaded = createTexture2D(record, w, h, format, filter, wrap, nullptr, GL_RGBA,
                                          GL_UNSIGNED_BYTE, false);
    // A failed allocation still created a texture name; deleteTexture removes it so nothing leaks.
    if (!uploaded) {
        deleteTexture(record);
        return false;
    }
    texture = record.texture;
    width = record.width;
    height = record.height;
    internalFormat = record.internalFormat;

    // Captured after the texture is made and before the new framebuffer is bound, so restore()
    // puts back the host's draw and read bindings.
    const SavedFramebuffers saved;
    noteObjectsChanged();
    glApi.glGenFramebuffers(1, &framebuffer);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glApi.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (glApi.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        saved.restore();
        release();
        return false;
    }
    glApi.glClearBufferfv(GL_COLOR, 0, kZero);
    saved.restore();
    return true;
}

bool RenderTarget::ensure(int w, int h, GLenum format, GLenum filter, GLenum wrap) {
    // Filter and wrap are not compared, so changing only those keeps the old texture. The result
    // of create is dropped; success shows as a non-zero framebuffer afterwards.
    if (framebuffer != 0 && width == w && height == h && internalFormat == format) return false;
    create(w, h, format, filter, wrap);
    return true;
}

void RenderTarget::release() {
    noteObjectsChanged();
    if (framebuffer != 0) glApi.glDeleteFramebuffers(1, &framebuffer);
    if (texture != 0) glDeleteTextures(1, &texture);
    framebuffer = 0;
    texture = 0;
    width = 0;
    height = 0;
    internalFormat = 0;
}

void DoubleTarget::release() {
    targets[0].release();
    targets[1].release();
    current = 0;
}

bool TwoAttachmentTarget::ensure(int w, int h, GLenum format0, GLenum format1, GLenum filter,
                                 GLenum wrap) {
    // Only texture0's size is checked; texture1 is always created with the same size.
    if (framebuffer != 0 && texture0.width == w && texture0.height == h &&
        texture0.internalFormat == format0 && texture1.internalFormat == format1)
        return false;
    release();
    if (w <= 0 || h <= 0) return true;
    if (!createTexture2D(texture0, w, h, format0, filter, wrap, nullptr, GL_RGBA,
                         GL_UNSIGNED_BYTE, false) ||
        !createTexture2D(texture1, w, h, format1, filter, wrap, nullptr, GL_RGBA,
                         GL_UNSIGNED_BYTE, false)) {
        release();
        return true;
    }

    const SavedFramebuffers saved;
    noteObjectsChanged();
    glApi.glGenFramebuffers(1, &framebuffer);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glApi.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                 texture0.texture, 0);
    glApi.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D,
                                 texture1.texture, 0);
    const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    // The draw-buffer list is framebuffer state, so it stays with the new framebuffer and leaves
    // the host's untouched.
    glApi.glDrawBuffers(2, buffers);
    if (glApi.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glApi.glClearBufferfv(GL_COLOR, 0, kZero);
        glApi.glClearBufferfv(GL_COLOR, 1, kZero);
        saved.restore();
        return true;
    }
    saved.restore();
    release();
    return true;
}

void TwoAttachmentTarget::release() {
    noteObjectsChanged();
    if (framebuffer != 0) glApi.glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
    deleteTexture(texture0);
    deleteTexture(texture1);
}

}  // namespace gl
