#pragma once
// GlApi: the process-wide table of OpenGL entry points newer than 1.1,
// resolved by name at run time. One X-macro list drives the typedefs, the
// table and the load loop, so the three cannot drift apart.
#include "gl/gl_types.h"

// X(name, return type, parameter list) in lookup order; 68 entries.
#define CD_GL_FUNCTIONS(X)                                                                          \
    /* texture units and blending */                                                               \
    X(glActiveTexture, void, (GLenum texture))                                                     \
    X(glBlendEquation, void, (GLenum mode))                                                        \
    X(glBlendEquationSeparate, void, (GLenum modeRGB, GLenum modeAlpha))                           \
    X(glBlendFuncSeparate, void, (GLenum sfactorRGB, GLenum dfactorRGB, GLenum sfactorAlpha,       \
                                  GLenum dfactorAlpha))                                            \
    X(glBlendColor, void, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha))               \
    /* three-dimensional and array textures */                                                     \
    X(glTexImage3D, void, (GLenum target, GLint level, GLint internalformat, GLsizei width,       \
                           GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type, \
                           const void* pixels))                                                    \
    X(glTexSubImage3D, void, (GLenum target, GLint level, GLint xoffset, GLint yoffset,           \
                              GLint zoffset, GLsizei width, GLsizei height, GLsizei depth,         \
                              GLenum format, GLenum type, const void* pixels))                     \
    /* buffer objects */                                                                           \
    X(glGenBuffers, void, (GLsizei n, GLuint * buffers))                                           \
    X(glDeleteBuffers, void, (GLsizei n, const GLuint* buffers))                                   \
    X(glBindBuffer, void, (GLenum target, GLuint buffer))                                          \
    X(glBufferData, void, (GLenum target, GLsizeiptr size, const void* data, GLenum usage))        \
    X(glBufferSubData, void, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data))  \
    X(glMapBufferRange, void*, (GLenum target, GLintptr offset, GLsizeiptr length,                 \
                                GLbitfield access))                                                \
    X(glUnmapBuffer, GLboolean, (GLenum target))                                                   \
    /* shaders */                                                                                  \
    X(glCreateShader, GLuint, (GLenum type))                                                       \
    X(glShaderSource, void, (GLuint shader, GLsizei count, const GLchar* const* string,           \
                             const GLint* length))                                                 \
    X(glCompileShader, void, (GLuint shader))                                                      \
    X(glGetShaderiv, void, (GLuint shader, GLenum pname, GLint * params))                          \
    X(glGetShaderInfoLog, void, (GLuint shader, GLsizei bufSize, GLsizei * length,                 \
                                 GLchar * infoLog))                                                \
    X(glDeleteShader, void, (GLuint shader))                                                       \
    /* programs */                                                                                 \
    X(glCreateProgram, GLuint, (void))                                                             \
    X(glAttachShader, void, (GLuint program, GLuint shader))                                       \
    X(glDetachShader, void, (GLuint program, GLuint shader))                                       \
    X(glLinkProgram, void, (GLuint program))                                                       \
    X(glGetProgramiv, void, (GLuint program, GLenum pname, GLint * params))                        \
    X(glGetProgramInfoLog, void, (GLuint program, GLsizei bufSize, GLsizei * length,               \
                                  GLchar * infoLog))                                               \
    X(glDeleteProgram, void, (GLuint program))                                                     \
    X(glUseProgram, void, (GLuint program))                                                        \
    X(glGetUniformLocation, GLint, (GLuint program, const GLchar* name))                           \
    X(glGetAttribLocation, GLint, (GLuint program, const GLchar* name))                            \
    X(glBindAttribLocation, void, (GLuint program, GLuint index, const GLchar* name))              \
    X(glBindFragDataLocation, void, (GLuint program, GLuint color, const GLchar* name))            \
    /* uniforms */                                                                                 \
    X(glUniform1f, void, (GLint location, GLfloat v0))                                             \
    X(glUniform2f, void, (GLint location, GLfloat v0, GLfloat v1))                                 \
    X(glUniform3f, void, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2))                     \
    X(glUniform4f, void, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3))         \
    X(glUniform1i, void, (GLint location, GLint v0))                                               \
    X(glUniform2i, void, (GLint location, GLint v0, GLint v1))                                     \
    X(glUniform1fv, void, (GLint location, GLsizei count, const GLfloat* value))                   \
    X(glUniform2fv, void, (GLint location, GLsizei count, const GLfloat* value))                   \
    X(glUniform3fv, void, (GLint location, GLsizei count, const GLfloat* value))                   \
    X(glUniform4fv, void, (GLint location, GLsizei count, const GLfloat* value))                   \
    X(glUniform1iv, void, (GLint location, GLsizei count, const GLint* value))                     \
    X(glUniformMatrix3fv, void, (GLint location, GLsizei count, GLboolean transpose,               \
                                 const GLfloat* value))                                            \
    X(glUniformMatrix4fv, void, (GLint location, GLsizei count, GLboolean transpose,               \
                                 const GLfloat* value))                                            \
    /* vertex arrays and instanced drawing */                                                      \
    X(glGenVertexArrays, void, (GLsizei n, GLuint * arrays))                                       \
    X(glDeleteVertexArrays, void, (GLsizei n, const GLuint* arrays))                               \
    X(glBindVertexArray, void, (GLuint array))                                                     \
    X(glEnableVertexAttribArray, void, (GLuint index))                                             \
    X(glDisableVertexAttribArray, void, (GLuint index))                                            \
    X(glVertexAttribPointer, void, (GLuint index, GLint size, GLenum type, GLboolean normalized,  \
                                    GLsizei stride, const void* pointer))                          \
    X(glVertexAttribDivisor, void, (GLuint index, GLuint divisor))                                 \
    X(glDrawArraysInstanced, void, (GLenum mode, GLint first, GLsizei count,                       \
                                    GLsizei instancecount))                                        \
    X(glDrawElementsInstanced, void, (GLenum mode, GLsizei count, GLenum type,                     \
                                      const void* indices, GLsizei instancecount))                 \
    /* framebuffers and texture storage */                                                         \
    X(glGenFramebuffers, void, (GLsizei n, GLuint * framebuffers))                                 \
    X(glDeleteFramebuffers, void, (GLsizei n, const GLuint* framebuffers))                         \
    X(glBindFramebuffer, void, (GLenum target, GLuint framebuffer))                                \
    X(glFramebufferTexture2D, void, (GLenum target, GLenum attachment, GLenum textarget,           \
                                     GLuint texture, GLint level))                                 \
    X(glFramebufferTextureLayer, void, (GLenum target, GLenum attachment, GLuint texture,          \
                                        GLint level, GLint layer))                                 \
    X(glCheckFramebufferStatus, GLenum, (GLenum target))                                           \
    X(glBlitFramebuffer, void, (GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0,  \
                                GLint dstY0, GLint dstX1, GLint dstY1, GLbitfield mask,            \
                                GLenum filter))                                                    \
    X(glDrawBuffers, void, (GLsizei n, const GLenum* bufs))                                        \
    X(glGenerateMipmap, void, (GLenum target))                                                     \
    X(glClearBufferfv, void, (GLenum buffer, GLint drawbuffer, const GLfloat* value))              \
    /* sync objects and queries */                                                                 \
    X(glFenceSync, GLsync, (GLenum condition, GLbitfield flags))                                   \
    X(glClientWaitSync, GLenum, (GLsync sync, GLbitfield flags, GLuint64 timeout))                 \
    X(glDeleteSync, void, (GLsync sync))                                                           \
    X(glGetStringi, const GLubyte*, (GLenum name, GLuint index))

struct GlApi {
#define CD_GL_MEMBER(name, ret, params) ret(CD_GLAPIENTRY* name) params = nullptr;
    CD_GL_FUNCTIONS(CD_GL_MEMBER)
#undef CD_GL_MEMBER
};

// The one table of the process. Null entries until ensureGlApi has loaded it.
extern GlApi glApi;

// The OpenGL 1.1 entry points (CD_GL11_FUNCTIONS in gl_types.h) as a table,
// loaded with GlApi where the library loader serves (macOS): the plugin's
// glBindTexture, glViewport... call through it there. Null elsewhere.
struct Gl11Api {
#define CD_GL11_MEMBER(name, ret, params, args) ret(CD_GLAPIENTRY* name) params = nullptr;
    CD_GL11_FUNCTIONS(CD_GL11_MEMBER)
#undef CD_GL11_MEMBER
};
extern Gl11Api gl11Api;

namespace gl {

constexpr int kGlApiEntryCount = 68;
constexpr int kGl11EntryCount = 13;

// The names of the table's entries in lookup order.
const char* const* glApiNames();
// The names of Gl11Api's entries in lookup order (after GlApi's).
const char* const* gl11Names();

// Where macOS keeps OpenGL. A Mac build links no GL library: the loader
// opens this one with dlopen, once per process, and takes every entry point,
// OpenGL 1.1 ones too, with dlsym (the library loader).
constexpr const char* kMacOpenGLFramework = "/System/Library/Frameworks/OpenGL.framework/OpenGL";

// True where the library loader serves: on macOS, or after
// testing::useGlLibrary. Loading then fills Gl11Api as well, and every one
// of its names is required too.
bool usesGlLibrary();

// Resolves one GL function by name; null when it cannot be found.
void* getGlProc(const char* name);

// Looks up every entry of the table (and of Gl11Api where the library loader
// serves). True when all resolved.
bool loadGlApi();

// Loads the table at most once per process; true when it is ready.
// A failed first load is final for the process.
bool ensureGlApi();

// Load state: -1 before the first attempt, 0 loaded, 1 failed.
int glApiLoadState();

namespace testing {
// Replaces the lookup behind getGlProc (null restores the platform lookup).
using ProcLookup = void* (*)(const char* name);
void setProcLookup(ProcLookup lookup);
// Forgets the load state, the once-per-process guard and the library the
// library loader opened, so that a test can load again. Never called by the plugin.
void resetLoader();
#if !defined(_WIN32)
// Runs the library loader, the code a Mac runs, with `path` in place of the
// OpenGL framework (a Linux test points it at libOpenGL.so.0); null goes
// back to the platform's own way. The library is opened at the first lookup
// after this and then kept, like the framework on a Mac.
void useGlLibrary(const char* path);
#endif
#if defined(_WIN32)
// Replaces wglGetProcAddress (null restores it), to exercise the fallback
// to opengl32.dll for the "not found" answers 0, 1, 2, 3 and -1.
using WglLookup = void* (*)(const char* name);
void setWglGetProcAddress(WglLookup lookup);
#endif
}  // namespace testing

}  // namespace gl
