#pragma once
// The built-in source: a small animated scene made in code, so that the
// renderer can show an effect without any file. A dark room whose backdrop
// fades out to transparency on the right, a lamp, a floor, and a soft-edged,
// partly transparent figure that walks back and forth and bobs. Every
// source an effect may burn is there: motion, bright and dark areas, an
// alpha edge and fill, a bottom edge. A frame depends only on its index,
// the size and the frame rate.
#include <vector>

#include "host/host.h"

namespace kit {

// The scene at one size and frame rate; what never moves is worked out
// once, so a frame costs only what changes.
class DemoScene {
public:
    DemoScene(double fps, int width, int height);
    // Frame `index` (may be negative: time before the first frame),
    // premultiplied RGBA8 rows bottom-up.
    fxhost::Image frame(long index) const;

private:
    double rate;
    int w, h;
    std::vector<float> planks;    // the floor's shading, per column
    std::vector<float> lampHalo;  // the halo's falloff, times the lamp's level per frame
    std::vector<float> lampBulb;  // the bulb's cover, times the lamp's level per frame
};

// One frame of a scene made for it alone.
fxhost::Image demoFrame(long index, double fps, int width, int height);

}  // namespace kit
