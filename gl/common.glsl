
// ---- shared library: hashes, noises, colour, premultiplied alpha, matte ----
const float PI = 3.14159265359;

float hash11(float p) {
    p = fract(p * 0.1031);
    p *= p + 33.33;
    p *= p + p;
    return fract(p);
}

float hash12(vec2 p) {
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

vec2 hash22(vec2 p) {
    vec3 p3 = fract(vec3(p.xyx) * vec3(0.1031, 0.1030, 0.0973));
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.xx + p3.yz) * p3.zy);
}

vec3 hash32(vec2 p) {
    vec3 p3 = fract(vec3(p.xyx) * vec3(0.1031, 0.1030, 0.0973));
    p3 += dot(p3, p3.yxz + 33.33);
    return fract((p3.xxy + p3.yzz) * p3.zyx);
}

float hash13(vec3 p3) {
    p3 = fract(p3 * 0.1031);
    p3 += dot(p3, p3.zyx + 31.32);
    return fract((p3.x + p3.y) * p3.z);
}

float vnoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash12(i), hash12(i + vec2(1.0, 0.0)), u.x),
               mix(hash12(i + vec2(0.0, 1.0)), hash12(i + vec2(1.0, 1.0)), u.x), u.y);
}

float vnoise3(vec3 p) {
    vec3 i = floor(p);
    vec3 f = fract(p);
    vec3 u = f * f * (3.0 - 2.0 * f);
    float a = mix(mix(hash13(i), hash13(i + vec3(1.0, 0.0, 0.0)), u.x),
                  mix(hash13(i + vec3(0.0, 1.0, 0.0)), hash13(i + vec3(1.0, 1.0, 0.0)), u.x), u.y);
    float b = mix(mix(hash13(i + vec3(0.0, 0.0, 1.0)), hash13(i + vec3(1.0, 0.0, 1.0)), u.x),
                  mix(hash13(i + vec3(0.0, 1.0, 1.0)), hash13(i + vec3(1.0, 1.0, 1.0)), u.x), u.y);
    return mix(a, b, u.z);
}

// gnoise's blend of its four corner gradients at f = fract(p).
float gnoiseBlend(vec2 f, vec2 ga, vec2 gb, vec2 gc, vec2 gd) {
    vec2 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
    float a = dot(ga, f);
    float b = dot(gb, f - vec2(1.0, 0.0));
    float c = dot(gc, f - vec2(0.0, 1.0));
    float d = dot(gd, f - vec2(1.0, 1.0));
    return 1.4 * mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float gnoise(vec2 p) {
    vec2 i = floor(p);
    return gnoiseBlend(fract(p), hash22(i) * 2.0 - 1.0, hash22(i + vec2(1.0, 0.0)) * 2.0 - 1.0,
                       hash22(i + vec2(0.0, 1.0)) * 2.0 - 1.0, hash22(i + vec2(1.0, 1.0)) * 2.0 - 1.0);
}

float fbm(vec2 p, int oct) {
    float s = 0.0;
    float a = 0.5;
    for (int i = 0; i < 8; ++i) {
        if (i >= oct) break;
        s += a * gnoise(p);
        p = p * 2.03 + vec2(17.1, 9.2);
        a *= 0.5;
    }
    return s;
}

float fbm3(vec3 p, int oct) {
    float s = 0.0;
    float a = 0.5;
    for (int i = 0; i < 8; ++i) {
        if (i >= oct) break;
        s += a * (vnoise3(p) * 2.0 - 1.0);
        p = p * 2.02 + vec3(11.3, 5.7, 3.1);
        a *= 0.5;
    }
    return s;
}

// Curl of a 3-octave fbm potential by central differences: divergence-free.
// The four fbm are evaluated at p +- (e, 0) and p +- (0, e), which per octave
// lie less than one lattice cell apart: their 16 corner gradients are read
// from the 3 x 3 corners around the lowest cell, each hashed once, and picked
// by select (no branch). Same arithmetic per point as fbm, same result.
vec2 curl2(vec2 p, float t) {
    const float e = 0.05;
    vec2 pu = p + vec2(0.0, e) + t;
    vec2 pd = p - vec2(0.0, e) + t;
    vec2 pr = p + vec2(e, 0.0) + t;
    vec2 pl = p - vec2(e, 0.0) + t;
    float up = 0.0, down = 0.0, right = 0.0, left = 0.0;
    float amp = 0.5;
    for (int o = 0; o < 3; ++o) {
        // up and down share x, right and left share y (the offsets are 0 there).
        vec2 iu = floor(pu), id = floor(pd), ir = floor(pr), il = floor(pl);
        vec2 b = vec2(il.x, id.y);
        vec2 h00 = hash22(b) * 2.0 - 1.0;
        vec2 h10 = hash22(b + vec2(1.0, 0.0)) * 2.0 - 1.0;
        vec2 h20 = hash22(b + vec2(2.0, 0.0)) * 2.0 - 1.0;
        vec2 h01 = hash22(b + vec2(0.0, 1.0)) * 2.0 - 1.0;
        vec2 h11 = hash22(b + vec2(1.0, 1.0)) * 2.0 - 1.0;
        vec2 h21 = hash22(b + vec2(2.0, 1.0)) * 2.0 - 1.0;
        vec2 h02 = hash22(b + vec2(0.0, 2.0)) * 2.0 - 1.0;
        vec2 h12 = hash22(b + vec2(1.0, 2.0)) * 2.0 - 1.0;
        vec2 h22 = hash22(b + vec2(2.0, 2.0)) * 2.0 - 1.0;
        bvec2 sx = bvec2(iu.x > b.x);  // column of up and down
        bvec2 su = bvec2(iu.y > b.y);  // row of up
        bvec2 sy = bvec2(ir.y > b.y);  // row of right and left
        bvec2 sr = bvec2(ir.x > b.x);  // column of right
        // up and down: their two columns, three rows.
        vec2 c00 = mix(h00, h10, sx), c10 = mix(h10, h20, sx);
        vec2 c01 = mix(h01, h11, sx), c11 = mix(h11, h21, sx);
        vec2 c02 = mix(h02, h12, sx), c12 = mix(h12, h22, sx);
        // right and left: their two rows, three columns.
        vec2 r00 = mix(h00, h01, sy), r01 = mix(h01, h02, sy);
        vec2 r10 = mix(h10, h11, sy), r11 = mix(h11, h12, sy);
        vec2 r20 = mix(h20, h21, sy), r21 = mix(h21, h22, sy);
        down += amp * gnoiseBlend(fract(pd), c00, c10, c01, c11);
        up += amp * gnoiseBlend(fract(pu), mix(c00, c01, su), mix(c10, c11, su),
                                mix(c01, c02, su), mix(c11, c12, su));
        left += amp * gnoiseBlend(fract(pl), r00, r10, r01, r11);
        right += amp * gnoiseBlend(fract(pr), mix(r00, r10, sr), mix(r10, r20, sr),
                                   mix(r01, r11, sr), mix(r11, r21, sr));
        const vec2 shift = vec2(17.1, 9.2);
        pu = pu * 2.03 + shift;
        pd = pd * 2.03 + shift;
        pr = pr * 2.03 + shift;
        pl = pl * 2.03 + shift;
        amp *= 0.5;
    }
    return vec2(up - down, -(right - left)) / (2.0 * e);
}

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

vec3 rgb2hsv(vec3 c) {
    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 P = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
    vec4 Q = mix(vec4(P.xyw, c.r), vec4(c.r, P.yzx), step(P.x, c.r));
    float d = Q.x - min(Q.w, Q.y);
    return vec3(abs(Q.z + (Q.w - Q.y) / (6.0 * d + 1e-10)), d / (Q.x + 1e-10), Q.x);
}

vec3 hsv2rgb(vec3 c) {
    vec3 P = abs(fract(c.xxx + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * mix(vec3(1.0), clamp(P - 1.0, 0.0, 1.0), c.y);
}

vec4 unpremul(vec4 c) { return c.a > 1e-5 ? vec4(c.rgb / c.a, c.a) : vec4(0.0); }

vec4 premul(vec4 c) {
    float a = clamp(c.a, 0.0, 1.0);
    return vec4(clamp(c.rgb, 0.0, 1.0) * a, a);
}

vec4 over(vec4 a, vec4 b) { return a + b * (1.0 - a.a); }

float median3(vec3 v) { return max(min(v.r, v.g), min(max(v.r, v.g), v.b)); }

vec3 screenBlend(vec3 a, vec3 b) { return 1.0 - (1.0 - a) * (1.0 - b); }

// mode: 0 input alpha, 1 bright subject, 2 dark subject, 3 green screen,
// 4 blue screen, 5 whole picture.
float matteOf(vec4 pm, int mode, float thr, float soft) {
    vec4 c = unpremul(pm);
    float m = 1.0;
    if (mode == 1) {
        m = smoothstep(thr - soft, thr + soft + 1e-4, luma(c.rgb));
    } else if (mode == 2) {
        m = 1.0 - smoothstep(thr - soft, thr + soft + 1e-4, luma(c.rgb));
    } else if (mode == 3) {
        m = 1.0 - smoothstep(thr, thr + soft + 1e-4, c.g - max(c.r, c.b));
    } else if (mode == 4) {
        m = 1.0 - smoothstep(thr, thr + soft + 1e-4, c.b - max(c.r, c.g));
    }
    if (mode == 5) return 1.0;
    return m * c.a;
}

vec3 despill(vec3 c, int mode) {
    if (mode == 3) c.g = min(c.g, max(c.r, c.b));
    if (mode == 4) c.b = min(c.b, max(c.r, c.g));
    return c;
}

// A host's picture fills [0, maxUV] of its texture; the rest may be padding
// of any content. uv (0..1 over the picture) is scaled into the texture and
// kept half a texel inside the picture, so linear filtering never mixes in
// the padding (and reads the edge texel, as clamp-to-edge would, outside).
vec2 pictureUV(sampler2D tex, vec2 uv, vec2 maxUV) {
    vec2 halfTexel = 0.5 / vec2(textureSize(tex, 0));
    return clamp(uv * maxUV, halfTexel, max(maxUV - halfTexel, halfTexel));
}

// The four neighbours of cell c (left, right, bottom, top), read exactly; a
// neighbour past the border is the border cell, as clamp-to-edge gives it.
void fetchNeighbours(sampler2D s, ivec2 c, out vec4 L, out vec4 R, out vec4 B, out vec4 T) {
    ivec2 last = textureSize(s, 0) - 1;
    L = texelFetch(s, ivec2(max(c.x - 1, 0), c.y), 0);
    R = texelFetch(s, ivec2(min(c.x + 1, last.x), c.y), 0);
    B = texelFetch(s, ivec2(c.x, max(c.y - 1, 0)), 0);
    T = texelFetch(s, ivec2(c.x, min(c.y + 1, last.y)), 0);
}
// ---- end of shared library ----
