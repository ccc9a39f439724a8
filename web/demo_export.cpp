// The renderer's built-in demo scene, compiled into the page's module so
// that the page burns the very same pictures caldrift-render does. Not part
// of the plugin: the page's host calls it for its input, as caldrift-render
// calls kit::DemoScene.
#include <cstdint>
#include <memory>

#include "tools/kit/demo_source.h"

namespace {

struct DemoState {
    double fps = 0.0;
    int width = 0;
    int height = 0;
    std::unique_ptr<kit::DemoScene> scene;
    fxhost::Image frame;
};

DemoState demo;

}  // namespace

// Frame `index` of the scene at this size and rate: premultiplied RGBA8
// rows, bottom-up, width x height x 4 bytes that stay valid until the next
// call. Null for a size the scene cannot be drawn at.
extern "C" __attribute__((used)) const std::uint8_t* cd_demo_frame(int index, double fps, int width,
                                                                   int height) {
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || !(fps > 0.0)) return nullptr;
    if (!demo.scene || demo.fps != fps || demo.width != width || demo.height != height) {
        demo.scene = std::make_unique<kit::DemoScene>(fps, width, height);
        demo.fps = fps;
        demo.width = width;
        demo.height = height;
    }
    demo.frame = demo.scene->frame(index);
    return demo.frame.rgba.data();
}
