#include "tools/kit/demo_source.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace kit {

namespace {

constexpr float kPi = 3.14159265358979f;

struct Vec2 {
    float x, y;
};

float smoothstep(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Distance from p to the segment a-b, minus a radius.
float capsule(Vec2 p, Vec2 a, Vec2 b, float radius) {
    const float px = p.x - a.x, py = p.y - a.y, bx = b.x - a.x, by = b.y - a.y;
    const float h = std::clamp((px * bx + py * by) / (bx * bx + by * by), 0.0f, 1.0f);
    const float dx = px - bx * h, dy = py - by * h;
    return std::sqrt(dx * dx + dy * dy) - radius;
}

float circle(Vec2 p, Vec2 c, float radius) {
    return std::hypot(p.x - c.x, p.y - c.y) - radius;
}

// Polynomial smooth minimum: joins limbs without creases.
float smoothMin(float a, float b, float k) {
    const float h = std::clamp(0.5f + 0.5f * (b - a) / k, 0.0f, 1.0f);
    return b + (a - b) * h - k * h * (1.0f - h);
}

struct Figure {
    Vec2 head, neck, hip, footL, footR, handL, handR, shoulder;
};

Figure poseAt(float t, float aspect) {
    // Walks over most of the width and back every 8 s, two steps a second.
    const float cx = aspect * (0.5f + 0.36f * std::sin(2.0f * kPi * t / 8.0f));
    const float stride = std::sin(2.0f * kPi * t * 1.0f);
    const float bob = 0.018f * std::fabs(std::sin(2.0f * kPi * t * 1.0f));
    Figure f;
    f.hip = {cx, 0.36f + bob};
    f.neck = {cx, 0.60f + bob};
    f.shoulder = {cx, 0.57f + bob};
    f.head = {cx + 0.012f * stride, 0.70f + bob};
    f.footL = {cx + 0.13f * stride, 0.06f};
    f.footR = {cx - 0.13f * stride, 0.06f};
    f.handL = {cx - 0.17f * stride, 0.36f + bob};
    f.handR = {cx + 0.17f * stride, 0.36f + bob};
    return f;
}

}  // namespace

DemoScene::DemoScene(double fps, int width, int height) : rate(fps), w(width), h(height) {
    // The floor's planks and the lamp's shape never move; a frame only
    // scales the lamp by its level and draws the figure.
    const std::size_t count = static_cast<std::size_t>(width) * height;
    planks.resize(static_cast<std::size_t>(width));
    lampHalo.resize(count);
    lampBulb.resize(count);
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const float soft = 0.012f + 2.0f / static_cast<float>(height);
    const Vec2 lamp = {0.18f * aspect, 0.80f};
    for (int y = 0; y < height; ++y) {
        const float py = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
        for (int x = 0; x < width; ++x) {
            const float px = (static_cast<float>(x) + 0.5f) / static_cast<float>(height);
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            if (y == 0) planks[static_cast<std::size_t>(x)] = 0.5f + 0.5f * std::sin(px * 40.0f);
            const float lampDistance = circle({px, py}, lamp, 0.045f);
            lampHalo[i] = std::exp(-std::max(lampDistance, 0.0f) * 18.0f);
            lampBulb[i] = smoothstep(soft, -soft, lampDistance);
        }
    }
}

fxhost::Image DemoScene::frame(long index) const {
    const int width = w, height = h;
    const double fps = rate;
    fxhost::Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    const float t = static_cast<float>(static_cast<double>(index) / fps);
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const Figure f = poseAt(t, aspect);
    const float soft = 0.012f + 2.0f / static_cast<float>(height);  // edge width, in picture heights
    const float lampLevel = 0.8f + 0.2f * std::sin(2.0f * kPi * t / 3.0f);
    // Outside this box (every limb's reach, plus the smooth minimum's 0.025
    // of bulge and the soft edge) the figure's cover is exactly 0, so its
    // distances need not be computed there: same pixels, a fraction of the work.
    float boxX0 = f.head.x - 0.07f, boxX1 = f.head.x + 0.07f, boxY0 = f.head.y - 0.07f, boxY1 = f.head.y + 0.07f;
    auto reach = [&](Vec2 a, Vec2 b, float radius) {
        boxX0 = std::min({boxX0, a.x - radius, b.x - radius});
        boxX1 = std::max({boxX1, a.x + radius, b.x + radius});
        boxY0 = std::min({boxY0, a.y - radius, b.y - radius});
        boxY1 = std::max({boxY1, a.y + radius, b.y + radius});
    };
    reach(f.hip, f.neck, 0.08f);
    reach(f.hip, f.footL, 0.042f);
    reach(f.hip, f.footR, 0.042f);
    reach(f.shoulder, f.handL, 0.03f);
    reach(f.shoulder, f.handR, 0.03f);
    const float margin = soft + 0.05f;
    boxX0 -= margin, boxX1 += margin, boxY0 -= margin, boxY1 += margin;

    // The backdrop is opaque on the left, fading to nothing on the right.
    std::vector<float> backAlphas(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        const float px = (static_cast<float>(x) + 0.5f) / static_cast<float>(height);
        backAlphas[static_cast<std::size_t>(x)] = 1.0f - smoothstep(0.55f * aspect, 0.75f * aspect, px);
    }

    auto drawRows = [&](int rowBegin, int rowEnd) {
        for (int y = rowBegin; y < rowEnd; ++y) {
            const float py = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
            for (int x = 0; x < width; ++x) {
                const float px = (static_cast<float>(x) + 0.5f) / static_cast<float>(height);
                const Vec2 p = {px, py};

                // Backdrop: a dim wall, a floor, and the lamp at this frame's level.
                float r = 0.05f + 0.04f * py, g = 0.055f + 0.02f * py, b = 0.09f + 0.05f * py;
                if (py < 0.12f) {
                    const float plank = planks[static_cast<std::size_t>(x)];
                    r = 0.16f + 0.03f * plank;
                    g = 0.11f + 0.02f * plank;
                    b = 0.07f;
                }
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                const float halo = lampLevel * 0.35f * lampHalo[i];
                const float bulb = lampLevel * lampBulb[i];
                r = std::min(1.0f, r + halo + bulb);
                g = std::min(1.0f, g + halo * 0.8f + bulb * 0.95f);
                b = std::min(1.0f, b + halo * 0.5f + bulb * 0.8f);
                const float backAlpha = backAlphas[static_cast<std::size_t>(x)];

                // The figure: head, body, arms and legs as one soft shape.
                if (px < boxX0 || px > boxX1 || py < boxY0 || py > boxY1) {
                    const float outA = backAlpha;
                    std::uint8_t* o = image.pixel(x, y);
                    o[0] = static_cast<std::uint8_t>(std::lround(std::clamp(r * outA, 0.0f, 1.0f) * 255.0f));
                    o[1] = static_cast<std::uint8_t>(std::lround(std::clamp(g * outA, 0.0f, 1.0f) * 255.0f));
                    o[2] = static_cast<std::uint8_t>(std::lround(std::clamp(b * outA, 0.0f, 1.0f) * 255.0f));
                    o[3] = static_cast<std::uint8_t>(std::lround(std::clamp(outA, 0.0f, 1.0f) * 255.0f));
                    continue;
                }
                const float dHead = circle(p, f.head, 0.07f);
                const float dBody = capsule(p, f.hip, f.neck, 0.08f);
                const float dLegs = std::min(capsule(p, f.hip, f.footL, 0.042f), capsule(p, f.hip, f.footR, 0.042f));
                const float dArms = std::min(capsule(p, f.shoulder, f.handL, 0.03f),
                                             capsule(p, f.shoulder, f.handR, 0.03f));
                const float d = smoothMin(smoothMin(smoothMin(dBody, dHead, 0.03f), dLegs, 0.04f), dArms, 0.03f);
                // Soft edge, and a body a little see-through (alpha 0.9 inside).
                const float cover = smoothstep(soft, -soft, d) * 0.9f;
                float fr, fg, fb;
                if (dHead < 0.0f || (dHead < dBody && dHead < dLegs && dHead < dArms)) {
                    fr = 0.92f, fg = 0.78f, fb = 0.64f;          // bright face
                } else if (dLegs < dBody && dLegs < dArms) {
                    fr = 0.05f, fg = 0.05f, fb = 0.07f;          // dark trousers
                } else {
                    fr = 0.78f, fg = 0.33f, fb = 0.18f;          // shirt
                }

                // Premultiplied "figure over backdrop".
                const float back = backAlpha * (1.0f - cover);
                const float outR = fr * cover + r * back;
                const float outG = fg * cover + g * back;
                const float outB = fb * cover + b * back;
                const float outA = cover + back;
                std::uint8_t* o = image.pixel(x, y);
                o[0] = static_cast<std::uint8_t>(std::lround(std::clamp(outR, 0.0f, 1.0f) * 255.0f));
                o[1] = static_cast<std::uint8_t>(std::lround(std::clamp(outG, 0.0f, 1.0f) * 255.0f));
                o[2] = static_cast<std::uint8_t>(std::lround(std::clamp(outB, 0.0f, 1.0f) * 255.0f));
                o[3] = static_cast<std::uint8_t>(std::lround(std::clamp(outA, 0.0f, 1.0f) * 255.0f));
            }
        }
    };
    // Pixels are independent: large frames are drawn in bands on a few
    // cores, so that the scene keeps ahead of a fast GPU at full HD.
    const int bands = static_cast<int>(std::clamp<long>(static_cast<long>(width) * height / 250000, 1,
                                                        std::clamp(std::thread::hardware_concurrency(), 1u, 4u)));
    std::vector<std::thread> helpers;
    for (int band = 1; band < bands; ++band)
        helpers.emplace_back(drawRows, height * band / bands, height * (band + 1) / bands);
    drawRows(0, height / bands);
    for (std::thread& helper : helpers) helper.join();
    return image;
}

fxhost::Image demoFrame(long index, double fps, int width, int height) {
    return DemoScene(fps, width, height).frame(index);
}

}  // namespace kit
