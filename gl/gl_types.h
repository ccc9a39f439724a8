/*
 * Gives the rest of the code its own GL vocabulary without a system GL header: scalar typedefs
 * with the standard widths, the enum constants it uses, and declarations of the OpenGL 1.1 entry
 * points. Those entry points are generated from one X-macro list, CD_GL11_FUNCTIONS, so each
 * signature is written once. This header expands the list into declarations, and other code can
 * expand the same list into definitions. Everything past 1.1 is reached through glApi rather than
 * declared here.
 */
#pragma once
// The OpenGL types and enum values this code base uses, and the OpenGL 1.1
// functions it links straight from the platform GL library (OPENGL32.dll on
// Windows, libOpenGL.so.0 on Linux; on macOS they too come through dlsym).
// Everything newer goes through GlApi.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// Windows GL exports use the stdcall convention, so a declaration without it would use the wrong
// stack cleanup on 32-bit builds; other platforms need no annotation, so the macro expands to
// nothing.
#define CD_GLAPIENTRY __stdcall
#else
#define CD_GLAPIENTRY
#endif

typedef unsigned int GLenum;
// One unsigned byte, because GL writes GLboolean results one byte each, as in the four entries of
// GL_COLOR_WRITEMASK.
typedef unsigned char GLboolean;
typedef unsigned int GLbitfield;
typedef void GLvoid;
typedef signed char GLbyte;
typedef unsigned char GLubyte;
typedef short GLshort;
typedef unsigned short GLushort;
typedef int GLint;
typedef unsigned int GLuint;
// Signed, so a negative size or count reaches GL as such instead of wrapping to a huge unsigned
// value.
typedef int GLsizei;
typedef float GLfloat;
typedef double GLdouble;
typedef char GLchar;
// Pointer-sized and signed, matching how GL takes buffer offsets and byte sizes.
typedef std::ptrdiff_t GLintptr;
typedef std::ptrdiff_t GLsizeiptr;
typedef std::uint64_t GLuint64;
typedef std::int64_t GLint64;
// A pointer to a struct that is never defined, so sync objects are opaque handles that cannot be
// mixed up with other pointer types.
typedef struct __GLsync* GLsync;

// An unnamed enum with GLenum as its underlying type: the constants convert to GLenum and GLint
// without casts, and several may share a value.
enum : GLenum {
    GL_NO_ERROR = 0,
    // Names share values as GL defines them: GL_NO_ERROR, GL_FALSE and GL_ZERO are all 0, and
    // GL_TRUE and GL_ONE are both 1.
    GL_FALSE = 0,
    GL_TRUE = 1,
    GL_TRIANGLES = 0x0004,
    GL_ZERO = 0,
    GL_ONE = 1,
    GL_SRC_ALPHA = 0x0302,
    GL_ONE_MINUS_SRC_ALPHA = 0x0303,
    GL_INVALID_ENUM = 0x0500,
    GL_INVALID_VALUE = 0x0501,
    GL_INVALID_OPERATION = 0x0502,
    GL_OUT_OF_MEMORY = 0x0505,
    GL_INVALID_FRAMEBUFFER_OPERATION = 0x0506,
    GL_CULL_FACE = 0x0B44,
    GL_DEPTH_TEST = 0x0B71,
    GL_VIEWPORT = 0x0BA2,
    GL_BLEND = 0x0BE2,
    GL_SCISSOR_TEST = 0x0C11,
    GL_COLOR_WRITEMASK = 0x0C23,
    GL_UNPACK_ALIGNMENT = 0x0CF5,
    GL_PACK_ALIGNMENT = 0x0D05,
    GL_TEXTURE_2D = 0x0DE1,
    GL_UNSIGNED_BYTE = 0x1401,
    GL_FLOAT = 0x1406,
    GL_HALF_FLOAT = 0x140B,
    GL_COLOR = 0x1800,
    GL_RED = 0x1903,
    GL_RGB = 0x1907,
    GL_RGBA = 0x1908,
    GL_VENDOR = 0x1F00,
    GL_RENDERER = 0x1F01,
    GL_VERSION = 0x1F02,
    GL_EXTENSIONS = 0x1F03,
    GL_NEAREST = 0x2600,
    GL_LINEAR = 0x2601,
    GL_LINEAR_MIPMAP_LINEAR = 0x2703,
    GL_TEXTURE_MAG_FILTER = 0x2800,
    GL_TEXTURE_MIN_FILTER = 0x2801,
    GL_TEXTURE_WRAP_S = 0x2802,
    GL_TEXTURE_WRAP_T = 0x2803,
    GL_REPEAT = 0x2901,
    GL_RGBA8 = 0x8058,
    GL_TEXTURE_BINDING_2D = 0x8069,
    GL_FUNC_ADD = 0x8006,
    GL_BLEND_EQUATION_RGB = 0x8009,
    GL_BLEND_DST_RGB = 0x80C8,
    GL_BLEND_SRC_RGB = 0x80C9,
    GL_BLEND_DST_ALPHA = 0x80CA,
    GL_BLEND_SRC_ALPHA = 0x80CB,
    GL_CLAMP_TO_EDGE = 0x812F,
    GL_MAJOR_VERSION = 0x821B,
    GL_MINOR_VERSION = 0x821C,
    GL_NUM_EXTENSIONS = 0x821D,
    GL_RG = 0x8227,
    GL_R8 = 0x8229,
    GL_RG8 = 0x822B,
    GL_R16F = 0x822D,
    GL_R32F = 0x822E,
    GL_RG16F = 0x822F,
    GL_RG32F = 0x8230,
    GL_TEXTURE0 = 0x84C0,
    GL_ACTIVE_TEXTURE = 0x84E0,
    GL_VERTEX_ARRAY_BINDING = 0x85B5,
    GL_RGBA32F = 0x8814,
    GL_RGBA16F = 0x881A,
    GL_BLEND_EQUATION_ALPHA = 0x883D,
    GL_ARRAY_BUFFER = 0x8892,
    GL_ELEMENT_ARRAY_BUFFER = 0x8893,
    GL_ARRAY_BUFFER_BINDING = 0x8894,
    GL_STREAM_READ = 0x88E1,
    GL_STATIC_DRAW = 0x88E4,
    GL_PIXEL_PACK_BUFFER = 0x88EB,
    GL_PIXEL_UNPACK_BUFFER = 0x88EC,
    GL_PIXEL_PACK_BUFFER_BINDING = 0x88ED,
    GL_PIXEL_UNPACK_BUFFER_BINDING = 0x88EF,
    GL_FRAGMENT_SHADER = 0x8B30,
    GL_VERTEX_SHADER = 0x8B31,
    GL_COMPILE_STATUS = 0x8B81,
    GL_LINK_STATUS = 0x8B82,
    GL_INFO_LOG_LENGTH = 0x8B84,
    GL_CURRENT_PROGRAM = 0x8B8D,
    GL_TEXTURE_2D_ARRAY = 0x8C1A,
    GL_TEXTURE_BINDING_2D_ARRAY = 0x8C1D,
    GL_FRAMEBUFFER_BINDING = 0x8CA6,
    // The same number as GL_FRAMEBUFFER_BINDING, so querying the draw binding also answers the
    // combined framebuffer binding.
    GL_DRAW_FRAMEBUFFER_BINDING = 0x8CA6,
    GL_READ_FRAMEBUFFER = 0x8CA8,
    GL_DRAW_FRAMEBUFFER = 0x8CA9,
    GL_READ_FRAMEBUFFER_BINDING = 0x8CAA,
    GL_FRAMEBUFFER_COMPLETE = 0x8CD5,
    GL_COLOR_ATTACHMENT0 = 0x8CE0,
    GL_COLOR_ATTACHMENT1 = 0x8CE1,
    GL_FRAMEBUFFER = 0x8D40,
    GL_RENDERBUFFER = 0x8D41,
    GL_SYNC_GPU_COMMANDS_COMPLETE = 0x9117,
    GL_ALREADY_SIGNALED = 0x911A,
    GL_TIMEOUT_EXPIRED = 0x911B,
    GL_CONDITION_SATISFIED = 0x911C,
    GL_WAIT_FAILED = 0x911D,
    GL_CONTEXT_PROFILE_MASK = 0x9126,
};

enum : GLbitfield {
    GL_COLOR_BUFFER_BIT = 0x00004000,
    // All three bitfield constants are 1; each only has meaning in its own parameter (map access,
    // fence flags, profile mask).
    GL_MAP_READ_BIT = 0x0001,
    GL_SYNC_FLUSH_COMMANDS_BIT = 0x00000001,
    GL_CONTEXT_CORE_PROFILE_BIT = 0x00000001,
};

// OpenGL 1.1: X(name, return type, parameter list, argument list). On Linux
// and Windows linked from the platform library; on macOS, where the plugin
// links no GL, gl_api.cpp defines them to call through Gl11Api instead.
#define CD_GL11_FUNCTIONS(X)                                                                       \
    X(glBindTexture, void, (GLenum target, GLuint texture), (target, texture))                    \
    X(glBlendFunc, void, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor))                    \
    X(glDeleteTextures, void, (GLsizei n, const GLuint* textures), (n, textures))                 \
    X(glDisable, void, (GLenum cap), (cap))                                                        \
    X(glDrawArrays, void, (GLenum mode, GLint first, GLsizei count), (mode, first, count))        \
    X(glEnable, void, (GLenum cap), (cap))                                                         \
    X(glGenTextures, void, (GLsizei n, GLuint * textures), (n, textures))                          \
    X(glGetError, GLenum, (void), ())                                                              \
    X(glGetIntegerv, void, (GLenum pname, GLint * data), (pname, data))                            \
    X(glPixelStorei, void, (GLenum pname, GLint param), (pname, param))                            \
    X(glTexImage2D, void, (GLenum target, GLint level, GLint internalformat, GLsizei width,       \
                           GLsizei height, GLint border, GLenum format, GLenum type,               \
                           const void* pixels),                                                    \
      (target, level, internalformat, width, height, border, format, type, pixels))               \
    X(glTexParameteri, void, (GLenum target, GLenum pname, GLint param), (target, pname, param))  \
    X(glViewport, void, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))

extern "C" {
#if defined(__APPLE__)
// Symbols of the plugin's own (_cd_glViewport...): a Mac build names no GL
// function at all, neither imported nor defined.
#define CD_GL11_DECLARE(name, ret, params, args) ret name params __asm__("_cd_" #name);
#else
// Outside macOS, each list entry becomes a plain extern C declaration with the platform calling
// convention, resolved by the linker against the system GL library.
#define CD_GL11_DECLARE(name, ret, params, args) ret CD_GLAPIENTRY name params;
#endif
// For example, the glEnable entry expands to: void CD_GLAPIENTRY glEnable (GLenum cap);
CD_GL11_FUNCTIONS(CD_GL11_DECLARE)
#undef CD_GL11_DECLARE
}
