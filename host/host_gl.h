/*
 * Declares, with C linkage and the platform's GL calling convention, the GL 1.1 entry points that
 * host code calls directly by name, while newer calls such as framebuffer objects go through the
 * glApi table.
 */
#pragma once
// GL 1.1 calls that the host side makes beyond those the plugin links.
#include "gl/gl_api.h"
#include "gl/gl_types.h"

extern "C" {
// Used by OutputTarget::read and readFloat with the output's framebuffer bound; read sets pack
// alignment to 1 around it so rows are tightly packed.
void CD_GLAPIENTRY glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                                GLenum type, void* pixels);
void CD_GLAPIENTRY glClearColor(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
void CD_GLAPIENTRY glClear(GLbitfield mask);
const GLubyte* CD_GLAPIENTRY glGetString(GLenum name);
GLboolean CD_GLAPIENTRY glIsEnabled(GLenum cap);
void CD_GLAPIENTRY glGetFloatv(GLenum pname, GLfloat* data);
void CD_GLAPIENTRY glGetBooleanv(GLenum pname, GLboolean* data);
void CD_GLAPIENTRY glFinish(void);
void CD_GLAPIENTRY glFlush(void);
void CD_GLAPIENTRY glTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                   GLsizei width, GLsizei height, GLenum format, GLenum type,
                                   const void* pixels);
void CD_GLAPIENTRY glGetTexImage(GLenum target, GLint level, GLenum format, GLenum type,
                                 void* pixels);
void CD_GLAPIENTRY glScissor(GLint x, GLint y, GLsizei width, GLsizei height);
void CD_GLAPIENTRY glColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a);
}
