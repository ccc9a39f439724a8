/*
 * CPU copies of the shared GLSL library: GLSL-style vector helpers, hashes built from fract of
 * scaled coordinates, value and gradient noise that blend corner hashes, fbm sums of those noises,
 * a curl field from differences of fbm, and colour and alpha helpers. Each Tolerance function
 * replays its hash up to the last product and sizes an error bound from it, so hash and tolerance
 * must change together. All functions are inline and keep no state.
 */
#pragma once
// CPU versions of the shared GLSL library, written with float arithmetic in
// the same order as the GLSL so the GPU results can be checked against them.
#include <algorithm>
#include <cmath>

namespace glslref {

// Plain aggregates for vec2, vec3 and vec4; only the operators below exist, so GLSL expressions
// must be spelled out with them.
struct V2 { float x, y; };
struct V3 { float x, y, z; };
struct V4 { float x, y, z, w; };

// Component-wise, as in GLSL; adding a float adds it to every component, which curl2 relies on to
// shift both coordinates by t.
inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
inline V2 operator*(V2 a, float s) { return {a.x * s, a.y * s}; }
inline V2 operator+(V2 a, float s) { return {a.x + s, a.y + s}; }
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator+(V3 a, float s) { return {a.x + s, a.y + s, a.z + s}; }

// Uses floor, so negatives wrap upward: fract(-0.25) is 0.75.
inline float fract(float x) { return x - std::floor(x); }
inline V2 fract(V2 v) { return {fract(v.x), fract(v.y)}; }
inline V3 fract(V3 v) { return {fract(v.x), fract(v.y), fract(v.z)}; }
inline V2 floor(V2 v) { return {std::floor(v.x), std::floor(v.y)}; }
inline V3 floor(V3 v) { return {std::floor(v.x), std::floor(v.y), std::floor(v.z)}; }
// Written as x*(1-a)+y*a, which returns x exactly at a = 0 and y exactly at a = 1; rgb2hsv selects
// values with it.
inline float mix(float x, float y, float a) { return x * (1.0f - a) + y * a; }
inline float clamp(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }
// x equal to edge gives 1, which decides rgb2hsv's choice when two channels tie.
inline float step(float edge, float x) { return x < edge ? 0.0f : 1.0f; }
// Equal edges would divide by zero; matteOf widens its upper edge by 1e-4 for this reason.
inline float smoothstep(float e0, float e1, float x) {
    const float t = clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
inline float dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

constexpr float PI = 3.14159265359f;

// For p = 1: fract(0.1031) = 0.1031, then 0.1031 * 33.4331 is about 3.447, then 3.447 * 6.894 is
// about 23.76, giving roughly 0.76.
inline float hash11(float p) {
    p = fract(p * 0.1031f);
    p = p * (p + 33.33f);
    p = p * (p + p);
    return fract(p);
}

inline float hash12(V2 p) {
    V3 p3 = fract(V3{p.x, p.y, p.x} * 0.1031f);
    p3 = p3 + dot(p3, V3{p3.y, p3.z, p3.x} + 33.33f);
    return fract((p3.x + p3.y) * p3.z);
}

inline V2 hash22(V2 p) {
    V3 p3 = fract(V3{p.x, p.y, p.x} * V3{0.1031f, 0.1030f, 0.0973f});
    p3 = p3 + dot(p3, V3{p3.y, p3.z, p3.x} + 33.33f);
    return {fract((p3.x + p3.y) * p3.z), fract((p3.x + p3.z) * p3.y)};
}

// Same as hash22 except the swizzle in the dot, which is yxz here.
inline V3 hash32(V2 p) {
    V3 p3 = fract(V3{p.x, p.y, p.x} * V3{0.1031f, 0.1030f, 0.0973f});
    p3 = p3 + dot(p3, V3{p3.y, p3.x, p3.z} + 33.33f);
    return {fract((p3.x + p3.y) * p3.z), fract((p3.x + p3.z) * p3.y),
            fract((p3.y + p3.z) * p3.x)};
}

inline float hash13(V3 p3) {
    p3 = fract(p3 * 0.1031f);
    p3 = p3 + dot(p3, V3{p3.z, p3.y, p3.x} + 31.32f);
    return fract((p3.x + p3.y) * p3.z);
}

// How far a GPU's hash may stray from these: each hash ends in fract of a
// product that reaches a few thousand, where one float step is about 1e-3;
// fused or reordered arithmetic moves it by a few steps. The bound is six
// steps of the largest product the hash takes fract of.
inline float floatStep(float x) {
    x = std::fabs(x);
    return std::nextafter(x, INFINITY) - x;
}
// The 1e-5 term leaves some slack when the product is small; hashTolerance(1000) is about 3.8e-4.
inline float hashTolerance(float product) { return 6.0f * floatStep(product) + 1e-5f; }

inline float hash11Tolerance(float p) {
    p = fract(p * 0.1031f);
    p = p * (p + 33.33f);
    return hashTolerance(p * (p + p));
}
inline float hash12Tolerance(V2 p) {
    V3 p3 = fract(V3{p.x, p.y, p.x} * 0.1031f);
    p3 = p3 + dot(p3, V3{p3.y, p3.z, p3.x} + 33.33f);
    return hashTolerance((p3.x + p3.y) * p3.z);
}
inline float hash22Tolerance(V2 p) {
    V3 p3 = fract(V3{p.x, p.y, p.x} * V3{0.1031f, 0.1030f, 0.0973f});
    p3 = p3 + dot(p3, V3{p3.y, p3.z, p3.x} + 33.33f);
    return hashTolerance(std::max((p3.x + p3.y) * p3.z, (p3.x + p3.z) * p3.y));
}
inline float hash32Tolerance(V2 p) {
    V3 p3 = fract(V3{p.x, p.y, p.x} * V3{0.1031f, 0.1030f, 0.0973f});
    p3 = p3 + dot(p3, V3{p3.y, p3.x, p3.z} + 33.33f);
    return hashTolerance(std::max({(p3.x + p3.y) * p3.z, (p3.x + p3.z) * p3.y,
                                   (p3.y + p3.z) * p3.x}));
}
inline float hash13Tolerance(V3 p3) {
    p3 = fract(p3 * 0.1031f);
    p3 = p3 + dot(p3, V3{p3.z, p3.y, p3.x} + 31.32f);
    return hashTolerance((p3.x + p3.y) * p3.z);
}

// The noises blend corner hashes with weights summing to one (value noise)
// or use them as gradients scaled by at most 1.4 * 2 * sqrt(2) (gradient
// noise), so their error is bounded by the corners' hash tolerance.
inline float vnoiseTolerance(V2 p) {
    const V2 i = floor(p);
    return std::max({hash12Tolerance(i), hash12Tolerance(i + V2{1, 0}),
                     hash12Tolerance(i + V2{0, 1}), hash12Tolerance(i + V2{1, 1})});
}
inline float vnoise3Tolerance(V3 p) {
    const V3 i = floor(p);
    float t = 0.0f;
    for (int k = 0; k < 8; ++k)
        t = std::max(t, hash13Tolerance(i + V3{float(k & 1), float((k >> 1) & 1), float(k >> 2)}));
    return t;
}
inline float gnoiseTolerance(V2 p) {
    const V2 i = floor(p);
    return 4.0f * std::max({hash22Tolerance(i), hash22Tolerance(i + V2{1, 0}),
                            hash22Tolerance(i + V2{0, 1}), hash22Tolerance(i + V2{1, 1})});
}

inline float smoothFade(float f) { return f * f * (3.0f - 2.0f * f); }
// Unlike smoothFade, its first and second derivatives are zero at 0 and 1.
inline float quinticFade(float f) { return f * f * f * (f * (f * 6.0f - 15.0f) + 10.0f); }

// At f = 0 both weights are zero, so the result is exactly hash12(i), as the lattice-point test
// expects.
inline float vnoise(V2 p) {
    const V2 i = floor(p), f = fract(p);
    const V2 u{smoothFade(f.x), smoothFade(f.y)};
    return mix(mix(hash12(i), hash12(i + V2{1, 0}), u.x),
               mix(hash12(i + V2{0, 1}), hash12(i + V2{1, 1}), u.x), u.y);
}

inline float vnoise3(V3 p) {
    const V3 i = floor(p), f = fract(p);
    const V3 u{smoothFade(f.x), smoothFade(f.y), smoothFade(f.z)};
    const float a = mix(mix(hash13(i), hash13(i + V3{1, 0, 0}), u.x),
                        mix(hash13(i + V3{0, 1, 0}), hash13(i + V3{1, 1, 0}), u.x), u.y);
    const float b = mix(mix(hash13(i + V3{0, 0, 1}), hash13(i + V3{1, 0, 1}), u.x),
                        mix(hash13(i + V3{0, 1, 1}), hash13(i + V3{1, 1, 1}), u.x), u.y);
    return mix(a, b, u.z);
}

// Corner gradients come from hash22 mapped into [-1, 1] on each axis and are dotted with the
// offset to their corner; at a lattice point f and u are zero, so the result is 0.
inline float gnoise(V2 p) {
    const V2 i = floor(p), f = fract(p);
    const V2 u{quinticFade(f.x), quinticFade(f.y)};
    const V2 ga = hash22(i) * 2.0f + (-1.0f);
    const V2 gb = hash22(i + V2{1, 0}) * 2.0f + (-1.0f);
    const V2 gc = hash22(i + V2{0, 1}) * 2.0f + (-1.0f);
    const V2 gd = hash22(i + V2{1, 1}) * 2.0f + (-1.0f);
    const float a = dot(ga, f);
    const float b = dot(gb, f - V2{1, 0});
    const float c = dot(gc, f - V2{0, 1});
    const float d = dot(gd, f - V2{1, 1});
    return 1.4f * mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

// Stops after eight octaves whatever oct is, and returns 0 for oct <= 0. Octave i has weight
// 0.5^(i+1), so three octaves weigh 0.5, 0.25 and 0.125.
inline float fbm(V2 p, int oct) {
    float s = 0.0f, amplitude = 0.5f;
    for (int i = 0; i < 8 && i < oct; ++i) {
        s += amplitude * gnoise(p);
        p = p * 2.03f + V2{17.1f, 9.2f};
        amplitude *= 0.5f;
    }
    return s;
}

// Octave amplitudes sum to less than one.
inline float fbmTolerance(V2 p, int oct) {
    // Takes the largest per-octave bound rather than a weighted sum, since weights below one in
    // total keep the sum under that maximum.
    float t = 0.0f;
    for (int i = 0; i < 8 && i < oct; ++i) {
        t = std::max(t, gnoiseTolerance(p));
        p = p * 2.03f + V2{17.1f, 9.2f};
    }
    return t;
}

inline float fbm3Tolerance(V3 p, int oct) {
    float t = 0.0f;
    for (int i = 0; i < 8 && i < oct; ++i) {
        // Doubled because fbm3 maps vnoise3 through *2 - 1.
        t = std::max(t, 2.0f * vnoise3Tolerance(p));
        p = p * 2.02f + V3{11.3f, 5.7f, 3.1f};
    }
    return t;
}

// Uses 3D value noise with its own scale 2.02 and offset; fbm3Tolerance must step p the same way.
inline float fbm3(V3 p, int oct) {
    float s = 0.0f, amplitude = 0.5f;
    for (int i = 0; i < 8 && i < oct; ++i) {
        s += amplitude * (vnoise3(p) * 2.0f - 1.0f);
        p = p * 2.02f + V3{11.3f, 5.7f, 3.1f};
        amplitude *= 0.5f;
    }
    return s;
}

// Central differences with step e of three-octave fbm, with t added to both coordinates. The
// result (d/dy, -d/dx) is the gradient rotated a quarter turn, so its divergence cancels. The
// final factor 1/(2e) is 10.
inline V2 curl2(V2 p, float t) {
    const float e = 0.05f;
    const float up = fbm(p + V2{0, e} + t, 3);
    const float down = fbm(p - V2{0, e} + t, 3);
    const float right = fbm(p + V2{e, 0} + t, 3);
    const float left = fbm(p - V2{e, 0} + t, 3);
    return V2{up - down, -(right - left)} * (1.0f / (2.0f * e));
}

// Rec. 709 luma weights; they sum to one, so white gives 1.
inline float luma(V3 c) { return dot(c, V3{0.2126f, 0.7152f, 0.0722f}); }

// Uses step and mix instead of branches to find the largest channel and the hue offset. For red
// (1, 0, 0): s1 = 1 and s2 = 1 give Q = (1, 0, 0, 0) and d = 1, so the result is hue 0, saturation
// 1, value 1. The 1e-10 terms keep grey and black from dividing by zero, so black maps to (0, 0,
// 0).
inline V3 rgb2hsv(V3 c) {
    const V4 K{0.0f, -1.0f / 3.0f, 2.0f / 3.0f, -1.0f};
    const float s1 = step(c.z, c.y);
    const V4 P{mix(c.z, c.y, s1), mix(c.y, c.z, s1), mix(K.w, K.x, s1), mix(K.z, K.y, s1)};
    const float s2 = step(P.x, c.x);
    const V4 Q{mix(P.x, c.x, s2), mix(P.y, P.y, s2), mix(P.w, P.z, s2), mix(c.x, P.x, s2)};
    const float d = Q.x - std::min(Q.w, Q.y);
    return {std::fabs(Q.z + (Q.w - Q.y) / (6.0f * d + 1e-10f)), d / (Q.x + 1e-10f), Q.x};
}

// Each channel is a triangle wave of hue shifted by k[i]; saturation 0 makes every channel equal
// c.z.
inline V3 hsv2rgb(V3 c) {
    const float k[3] = {1.0f, 2.0f / 3.0f, 1.0f / 3.0f};
    float out[3];
    for (int i = 0; i < 3; ++i) {
        const float p = std::fabs(fract(c.x + k[i]) * 6.0f - 3.0f);
        out[i] = c.z * mix(1.0f, clamp(p - 1.0f, 0.0f, 1.0f), c.y);
    }
    return {out[0], out[1], out[2]};
}

inline V4 unpremul(V4 c) {
    // The test is strict: alpha of exactly 1e-5 still gives zeros.
    if (c.w > 1e-5f) return {c.x / c.w, c.y / c.w, c.z / c.w, c.w};
    return {0, 0, 0, 0};
}

inline V4 premul(V4 c) {
    const float a = clamp(c.w, 0.0f, 1.0f);
    return {clamp(c.x, 0, 1) * a, clamp(c.y, 0, 1) * a, clamp(c.z, 0, 1) * a, a};
}

// Both inputs are premultiplied; the top's alpha scales how much of the bottom remains.
inline V4 over(V4 a, V4 b) {
    const float k = 1.0f - a.w;
    return {a.x + b.x * k, a.y + b.y * k, a.z + b.z * k, a.w + b.w * k};
}

// For (3, 1, 2): max(min(3, 1), min(3, 2)) = 2.
inline float median3(V3 v) {
    return std::max(std::min(v.x, v.y), std::min(std::max(v.x, v.y), v.z));
}

inline V3 screenBlend(V3 a, V3 b) {
    return {1.0f - (1.0f - a.x) * (1.0f - b.x), 1.0f - (1.0f - a.y) * (1.0f - b.y),
            1.0f - (1.0f - a.z) * (1.0f - b.z)};
}

// The matte is computed on unpremultiplied colour. Mode 1 keeps bright pixels and mode 2 dark
// ones; modes 3 and 4 drop pixels whose green or blue exceeds the other channels by thr, with the
// soft band starting at thr rather than below it. Mode 5 returns 1 without alpha. Any other mode
// leaves m at 1, so the result is the input alpha.
inline float matteOf(V4 pm, int mode, float thr, float soft) {
    const V4 c = unpremul(pm);
    float m = 1.0f;
    const V3 rgb{c.x, c.y, c.z};
    if (mode == 1) m = smoothstep(thr - soft, thr + soft + 1e-4f, luma(rgb));
    if (mode == 2) m = 1.0f - smoothstep(thr - soft, thr + soft + 1e-4f, luma(rgb));
    if (mode == 3) m = 1.0f - smoothstep(thr, thr + soft + 1e-4f, c.y - std::max(c.x, c.z));
    if (mode == 4) m = 1.0f - smoothstep(thr, thr + soft + 1e-4f, c.z - std::max(c.x, c.y));
    if (mode == 5) return 1.0f;
    return m * c.w;
}

// Caps green (mode 3) or blue (mode 4) at the larger of the other two channels; other modes return
// the colour unchanged.
inline V3 despill(V3 c, int mode) {
    if (mode == 3) c.y = std::min(c.y, std::max(c.x, c.z));
    if (mode == 4) c.z = std::min(c.z, std::max(c.x, c.y));
    return c;
}

}  // namespace glslref
