#pragma once
// The built-in source: a small animated scene made in code, so that the
// renderer can show an effect without any file. A dark room whose backdrop
// fades out to transparency on the right, a lamp, a floor, and a soft-edged,
// partly transparent figure that walks back and forth and bobs. Every
// source an effect may burn is there: motion, bright and dark areas, an
// alpha edge and fill, a bottom edge. A frame depends only on its index,
// the size and the frame rate.
#include "host/host.h"

namespace render {

// Frame `index` (may be negative: time before the first frame) of the scene
// at `fps`, premultiplied RGBA8 rows bottom-up.
fxhost::Image demoFrame(long index, double fps, int width, int height);

}  // namespace render
