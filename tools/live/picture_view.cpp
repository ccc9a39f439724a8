/*
 * Draws a texture into a rectangle of the current framebuffer with a small program that needs no
 * vertex data, and fits a picture's aspect into an area. The vertex shader makes the four corners
 * of the quad from gl_VertexID, and draw converts the rectangle from pixels to clip space for it.
 * The fragment shader lays the premultiplied colour over a checkerboard fixed to the framebuffer's
 * pixels, not to the picture.
 */
#include "tools/live/picture_view.h"

#include <algorithm>

#include "gl/gl_api.h"
#include "host/host.h"
#include "host/host_gl.h"

namespace live {

namespace {

constexpr GLenum kTriangleStrip = 0x0005;  // not among the toolkit's names

// A quad from the vertex number alone: no vertex buffer.
const char* kVertex = R"GLSL(#version 410 core
uniform vec4 uRect;  // x0, y0, x1, y1 in clip space
out vec2 vUV;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    vUV = corner;
    gl_Position = vec4(mix(uRect.xy, uRect.zw, corner), 0.0, 1.0);
}
)GLSL";

// Premultiplied picture over a checkerboard of 8-pixel squares.
const char* kFragment = R"GLSL(#version 410 core
uniform sampler2D uPicture;
in vec2 vUV;
out vec4 fragColor;
void main() {
    vec4 c = texture(uPicture, vUV);
    vec2 cell = floor(gl_FragCoord.xy / 8.0);
    float board = mod(cell.x + cell.y, 2.0) < 0.5 ? 0.22 : 0.30;
    fragColor = vec4(c.rgb + vec3(board) * (1.0 - c.a), 1.0);
}
)GLSL";

}  // namespace

PictureView::PictureView() {
    if (!program.build(kFragment, "live_picture", kVertex))
        throw fxhost::HostError("picture view: the program failed to build: " + program.log);
    // The vertex array stays empty, but a core context needs one bound to draw.
    glApi.glGenVertexArrays(1, &vertexArray);
}

PictureView::~PictureView() {
    if (vertexArray) glApi.glDeleteVertexArrays(1, &vertexArray);
    program.release();
}

void PictureView::draw(GLuint texture, int x, int y, int width, int height, int framebufferWidth,
                       int framebufferHeight) {
    // An empty rectangle or framebuffer draws nothing.
    if (width <= 0 || height <= 0 || framebufferWidth <= 0 || framebufferHeight <= 0) return;
    // Pixels to clip space: in a 1000-pixel-wide framebuffer, x 250 becomes 2*250/1000-1 = -0.5.
    // The viewport covers the whole framebuffer so that this mapping holds.
    auto clipX = [&](int v) { return 2.0f * static_cast<float>(v) / static_cast<float>(framebufferWidth) - 1.0f; };
    auto clipY = [&](int v) { return 2.0f * static_cast<float>(v) / static_cast<float>(framebufferHeight) - 1.0f; };
    glViewport(0, 0, framebufferWidth, framebufferHeight);
    program.use();
    program.setVec4("uRect", clipX(x), clipY(y), clipX(x + width), clipY(y + height));
    program.setInt("uPicture", 0);
    glApi.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glApi.glBindVertexArray(vertexArray);
    // As a strip, vertices 0 to 3 give the corners (0,0), (1,0), (0,1), (1,1) and two triangles
    // that cover the rectangle.
    glDrawArrays(kTriangleStrip, 0, 4);
    glApi.glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glApi.glUseProgram(0);
}

void fitRect(int pictureWidth, int pictureHeight, int areaX, int areaY, int areaWidth, int areaHeight, int& x,
             int& y, int& width, int& height) {
    if (pictureWidth <= 0 || pictureHeight <= 0 || areaWidth <= 0 || areaHeight <= 0) {
        x = areaX;
        y = areaY;
        width = height = 0;
        return;
    }
    // The smaller of the two scales makes both sides fit: 1280x720 in 640x480 scales by 0.5 to
    // 640x360, centred at y offset 60. Each side is kept at one pixel or more.
    const double scale = std::min(static_cast<double>(areaWidth) / pictureWidth,
                                  static_cast<double>(areaHeight) / pictureHeight);
    width = std::max(1, static_cast<int>(pictureWidth * scale));
    height = std::max(1, static_cast<int>(pictureHeight * scale));
    x = areaX + (areaWidth - width) / 2;
    y = areaY + (areaHeight - height) / 2;
}

}  // namespace live
