#pragma once
// Draws the plugin's output texture into a rectangle of the current
// framebuffer: premultiplied colour over a grey checkerboard, so that
// transparency shows. Owns one program and one vertex array in the context
// current at construction (vertex arrays are not shared between contexts).
// Leaves program 0, vertex array 0 and no texture bound on unit 0.
#include "gl/gl_types.h"
#include "gl/shader_program.h"

namespace live {

class PictureView {
public:
    PictureView();
    ~PictureView();
    PictureView(const PictureView&) = delete;
    PictureView& operator=(const PictureView&) = delete;

    // x, y, width, height in framebuffer pixels (origin bottom left) of a
    // framebuffer of framebufferWidth x framebufferHeight.
    void draw(GLuint texture, int x, int y, int width, int height, int framebufferWidth, int framebufferHeight);

private:
    gl::ShaderProgram program;
    GLuint vertexArray = 0;
};

// The largest rectangle of the picture's aspect inside the given area,
// centred: x, y, width, height.
void fitRect(int pictureWidth, int pictureHeight, int areaX, int areaY, int areaWidth, int areaHeight, int& x,
             int& y, int& width, int& height);

}  // namespace live
