#pragma once
// The texts of Caldrift's seven GLSL programs. Each fragment program that
// uses the shared library carries "//#include common" as its second line;
// the program build expands it. Colour is premultiplied throughout.

namespace caldrift::programs {

// cd_emit: source and source-velocity images at grid size, two outputs.
inline constexpr const char* kEmit = R"GLSL(#version 410 core
//#include common
// m = mask(uMode); f = m (0.25 + 1.2 nf nc); out0 = (f uEmit, 0.5 f uSmoke, 0, clamp(1.5 f)); out1 = (25 gnoise(4q + 0.7 t), uRise (20 + 40 f))
in vec2 vUV;
layout(location = 0) out vec4 outSource;
layout(location = 1) out vec4 outVelocity;

uniform sampler2D uIn;
uniform sampler2D uPrev;
uniform vec2 uMaxUV;
uniform vec2 uTexel;
uniform int uMode;
uniform float uThr;
uniform float uEmit;
uniform float uSmoke;
uniform float uTime;
uniform float uRise;
uniform vec2 uAspect;

float alphaAt(vec2 uv) { return texture(uIn, pictureUV(uIn, uv, uMaxUV)).a; }

void main() {
    vec2 uv = vUV;
    vec4 c = texture(uIn, pictureUV(uIn, uv, uMaxUV));
    // Luminance of the straight colour, weighted by coverage: 0 where transparent.
    float L = luma(unpremul(c).rgb) * c.a;
    float T = uThr;

    float m;
    if (uMode == 0) {
        float p = texture(uPrev, uv).r;
        m = smoothstep(0.015 + 0.06 * T, 0.05 + 0.16 * T, abs(L - p));
    } else if (uMode == 1) {
        m = smoothstep(T, T + 0.12, L);
    } else if (uMode == 2) {
        m = (1.0 - smoothstep(T - 0.12, T, L)) * c.a;
    } else if (uMode == 3) {
        float ax = alphaAt(uv + vec2(uTexel.x, 0.0)) - alphaAt(uv - vec2(uTexel.x, 0.0));
        float ay = alphaAt(uv + vec2(0.0, uTexel.y)) - alphaAt(uv - vec2(0.0, uTexel.y));
        m = clamp(2.0 * length(vec2(ax, ay)), 0.0, 1.0);
    } else if (uMode == 4) {
        m = c.a * smoothstep(0.5 * T, 0.5 * T + 0.1, L + 0.2);
    } else if (uMode == 5) {
        m = 1.0 - smoothstep(0.0, 0.05 + 0.1 * T, uv.y);
    } else {
        m = smoothstep(0.6 * T, 1.0, L);
    }

    // Flicker breaks the source into tongues; cells stay square on any output.
    vec2 q = uv * uAspect;
    float nf = vnoise3(vec3(q * 18.0, 3.0 * uTime));
    float nc = vnoise3(vec3(q * 6.0 + 3.1, 1.7 * uTime));
    float f = m * (0.25 + 1.2 * nf * nc);

    outSource = vec4(f * uEmit, 0.5 * f * uSmoke, 0.0, clamp(1.5 * f, 0.0, 1.0));

    float s = 25.0 * gnoise(q * 4.0 + 0.7 * uTime);
    float r = uRise * (20.0 + 40.0 * f);
    outVelocity = vec4(s, r, 0.0, 1.0);
}
)GLSL";

// cd_lum: the running average of the input luminance.
inline constexpr const char* kLuminance = R"GLSL(#version 410 core
//#include common
// history = mix(previous, luma(unpremul(c).rgb) * c.a, uK)
in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uIn;
uniform sampler2D uPrev;
uniform vec2 uMaxUV;
uniform float uK;

void main() {
    vec4 c = texture(uIn, pictureUV(uIn, vUV, uMaxUV));
    float L = luma(unpremul(c).rgb) * c.a;
    float p = texture(uPrev, vUV).r;
    fragColor = vec4(mix(p, L, uK), 0.0, 0.0, 1.0);
}
)GLSL";

// cd_blur: one direction of the glow blur.
inline constexpr const char* kBlur = R"GLSL(#version 410 core
// s = 0.2270 c + 0.3162 (c(+1.3846 d) + c(-1.3846 d)) + 0.0703 (c(+3.2308 d) + c(-3.2308 d)): 9-tap Gaussian in 5 bilinear fetches
in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uSrc;
uniform vec2 uDir;

void main() {
    vec2 d = uDir;
    vec4 s = 0.2270270270 * texture(uSrc, vUV);
    s += 0.3162162162 * (texture(uSrc, vUV + 1.3846153846 * d) +
                         texture(uSrc, vUV - 1.3846153846 * d));
    s += 0.0702702703 * (texture(uSrc, vUV + 3.2307692308 * d) +
                         texture(uSrc, vUV - 3.2307692308 * d));
    fragColor = s;
}
)GLSL";

// cd_fire: the flame layer at output size.
inline constexpr const char* kFire = R"GLSL(#version 410 core
//#include common
// T = 1 - exp(-1.1 (heat(uv + warp) uIntensity mix(1, 0.35 + 1.3 n, uDetail))^2); rgb = ramp(T) smoothstep(0.03, 0.28, T) + glow; a = max(fa, 1.2 luma(glow))
in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uFire;
uniform sampler2D uGlow;
uniform vec3 uPal[5];
uniform float uDetail;
uniform float uGlowAmt;
uniform float uTime;
uniform float uIntensity;
uniform vec2 uAspect;
uniform int uRainbow;

vec3 ramp(float t) {
    t = clamp(t, 0.0, 1.0) * 4.0;
    int i = min(int(floor(t)), 3);
    float f = t - float(i);
    return mix(uPal[i], uPal[i + 1], f);
}

void main() {
    vec2 uv = vUV;
    float tm = uTime;
    vec2 q = uv * uAspect;

    // Noise that flows upward warps and sharpens the coarse heat into tongues.
    vec2 w = vec2(fbm(q * 2.5 + vec2(0.0, -1.6 * tm), 3),
                  fbm(q * 2.5 + vec2(3.7, -1.9 * tm), 3));
    vec2 off = vec2(0.012 * w.x, 0.02 * w.y - 0.006) * uDetail;
    float T = texture(uFire, uv + off).r * uIntensity;
    float n = 0.5 + 0.5 * fbm(q * 6.0 + 1.5 * w + vec2(0.0, -3.4 * tm), 4);
    T *= mix(1.0, 0.35 + 1.3 * n, uDetail);
    T = 1.0 - exp(-1.1 * T * T);

    vec3 fc = ramp(T);
    if (uRainbow == 1) {
        float hue = fract(0.6 * uv.x + 0.4 * uv.y - 0.15 * tm);
        fc = hsv2rgb(vec3(hue, 0.85, 1.0)) * smoothstep(0.0, 0.6, T) +
             vec3(1.0) * smoothstep(0.8, 1.2, T);
    }
    float fa = smoothstep(0.03, 0.28, T);

    // The glow reads the raw blurred heat: it stays when "Intensity" is 0.
    float g = texture(uGlow, uv).r;
    vec3 glow = ramp(0.9 * g) * uGlowAmt * smoothstep(0.0, 0.25, g);

    fragColor = vec4(fc * fa + glow, clamp(max(fa, 1.2 * luma(glow)), 0.0, 1.0));
}
)GLSL";

// cd_pupd: one step of the 8192 sparks, state in two attachments.
inline constexpr const char* kSparkUpdate = R"GLSL(#version 410 core
//#include common
// dead: born with chance uSpawn where source alpha > 0.25; live: v = mix(v, 1.15 fluid, 1 - exp(-2.5 dt)) + jitter - 0.05 dt; x += v dt; life -= dt / (uLife (0.4 + b.z))
in vec2 vUV;
layout(location = 0) out vec4 outState0;
layout(location = 1) out vec4 outState1;

uniform sampler2D uP0;
uniform sampler2D uP1;
uniform sampler2D uSource;
uniform sampler2D uVel;
uniform vec2 uSimTexel;
uniform vec2 uPSize;
uniform float uDt;
uniform float uSpawn;
uniform float uLife;
uniform float uFrame;

void main() {
    vec4 a = texture(uP0, vUV);
    vec4 b = texture(uP1, vUV);
    vec2 cell = floor(vUV * uPSize);
    float id = cell.x + cell.y * uPSize.x;

    if (b.x <= 0.0) {
        float r = hash12(vec2(0.37 * id, 1.13 * uFrame));
        if (r < uSpawn) {
            for (int k = 0; k < 4; ++k) {
                vec2 p = hash22(vec2(id + 913.0 * float(k), 0.731 * uFrame + float(k)));
                float m = texture(uSource, p).a;
                if (m > 0.25) {
                    vec2 v = (hash22(vec2(id, uFrame + 5.0)) - 0.5) * vec2(0.25, 0.15) +
                             vec2(0.0, 0.18);
                    a = vec4(p, v);
                    b = vec4(1.0, 0.5 + hash12(vec2(id, 7.0)), hash12(vec2(id, 11.0)), m);
                    break;
                }
            }
        }
    } else {
        // Fluid velocity in cells per unit time, as frame coordinates per unit time.
        vec2 fv = texture(uVel, a.xy).xy * uSimTexel;
        float k = 1.0 - exp(-2.5 * uDt);
        a.zw = mix(a.zw, 1.15 * fv, k);
        a.zw += (hash22(vec2(id, uFrame)) - 0.5) * 0.35 * uDt;
        a.w -= 0.05 * uDt;
        a.xy += a.zw * uDt;
        b.x -= uDt / (uLife * (0.4 + b.z));
        if (a.x < -0.05 || a.x > 1.05 || a.y < -0.05 || a.y > 1.1) b.x = 0.0;
    }
    outState0 = a;
    outState1 = b;
}
)GLSL";

// cd_pdraw, vertex stage: one quad per spark, stretched along its motion.
inline constexpr const char* kSparkDrawVertex = R"GLSL(#version 410 core
// sz = uSize (0.6 + 0.6 size)(0.4 + 0.6 life); half-length = max(sz, min(0.03 speed, 6 sz)) along the motion; dead sparks go off screen
uniform sampler2D uP0;
uniform sampler2D uP1;
uniform vec2 uPSize;
uniform vec2 uOut;
uniform float uSize;

out vec2 vCorner;
flat out float vLife;

const vec2 kCorners[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                 vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

void main() {
    int id = gl_InstanceID;
    int columns = int(uPSize.x);
    ivec2 texel = ivec2(id % columns, id / columns);
    vec4 a = texelFetch(uP0, texel, 0);
    vec4 b = texelFetch(uP1, texel, 0);

    vec2 c = kCorners[gl_VertexID % 6];
    vCorner = c;
    vLife = b.x;
    if (b.x <= 0.0) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        return;
    }

    vec2 vel = a.zw * uOut;
    float sp = length(vel);
    vec2 dir = sp > 0.001 ? vel / sp : vec2(0.0, 1.0);
    vec2 nrm = vec2(-dir.y, dir.x);
    float sz = uSize * (0.6 + 0.6 * b.y) * (0.4 + 0.6 * b.x);
    float len = max(sz, min(0.03 * sp, 6.0 * sz));
    vec2 px = a.xy * uOut + dir * c.y * len + nrm * c.x * sz * 0.5;
    gl_Position = vec4(px / uOut * 2.0 - 1.0, 0.0, 1.0);
}
)GLSL";

// cd_pdraw, fragment stage: a soft ember cooling from white to dull red.
inline constexpr const char* kSparkDrawFragment = R"GLSL(#version 410 core
// a = (1 - smoothstep(0.2, 1, |c (1, 0.85)|)) clamp(1.6 life, 0, 1) uIntensity; colour white -> uSpark -> uSpark (0.9, 0.35, 0.2) as life falls
in vec2 vCorner;
flat in float vLife;
out vec4 fragColor;

uniform vec3 uSpark;
uniform float uIntensity;

void main() {
    float L = vLife;
    float d = length(vCorner * vec2(1.0, 0.85));
    float a = (1.0 - smoothstep(0.2, 1.0, d)) * clamp(1.6 * L, 0.0, 1.0) * uIntensity;
    vec3 hot = mix(uSpark, vec3(1.0, 0.97, 0.85), smoothstep(0.55, 1.0, L));
    vec3 colour = mix(uSpark * vec3(0.9, 0.35, 0.2), hot, smoothstep(0.15, 0.6, L));
    fragColor = vec4(colour * a, 0.6 * a);
}
)GLSL";

// cd_comp: the output picture, written into the host's framebuffer.
inline constexpr const char* kComposite = R"GLSL(#version 410 core
//#include common
// bg = background(input(uv + haze)); smoke: bg.rgb *= 1 - sm, bg.a = max(bg.a, 0.8 sm); rgb = min(bg.rgb + f.rgb, a) with a = bg.a + (1 - bg.a) f.a
in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uIn;
uniform sampler2D uLayer;
uniform sampler2D uFire;
uniform sampler2D uGlow;
uniform vec2 uMaxUV;
uniform int uBg;
uniform float uHaze;
uniform float uSmokeShow;
uniform float uTime;
// Set when the flame layer could not be created: an unbound sampler reads
// opaque black, which must not cover the picture.
uniform int uNoLayer;

void main() {
    vec2 uv = vUV;
    float tm = uTime;

    vec2 hz = vec2(0.0);
    if (uHaze > 0.001) {
        const float e = 0.004;
        float g = texture(uGlow, uv).r;
        float tx = texture(uGlow, uv + vec2(e, 0.0)).r - texture(uGlow, uv - vec2(e, 0.0)).r;
        float ty = texture(uGlow, uv + vec2(0.0, e)).r - texture(uGlow, uv - vec2(0.0, e)).r;
        hz = vec2(tx, ty) * uHaze * 0.03 + vec2(sin(90.0 * uv.y - 9.0 * tm), 0.0) * g * uHaze * 0.0025;
    }
    // Clamped before scaling, so the haze never reads outside the picture.
    vec4 src = texture(uIn, pictureUV(uIn, clamp(uv + hz, 0.0, 1.0), uMaxUV));

    vec4 bg;
    if (uBg == 0) {
        bg = src;
    } else if (uBg == 1) {
        vec4 u = unpremul(src);
        float l = luma(u.rgb);
        bg = vec4(vec3(l * u.a), u.a);
    } else if (uBg == 2) {
        bg = vec4(0.45 * src.rgb, src.a);
    } else if (uBg == 3) {
        bg = vec4(0.0);
    } else {
        bg = vec4(0.0, 0.0, 0.0, 1.0);
    }

    float sm = clamp(texture(uFire, uv).g * uSmokeShow, 0.0, 0.85);
    bg.rgb *= 1.0 - sm;
    bg.a = max(bg.a, 0.8 * sm);

    vec4 f = uNoLayer == 1 ? vec4(0.0) : texture(uLayer, uv);
    vec3 rgb = bg.rgb + f.rgb;
    float alpha = clamp(bg.a + (1.0 - bg.a) * f.a, 0.0, 1.0);
    rgb = min(rgb, vec3(alpha));
    fragColor = vec4(rgb, alpha);
}
)GLSL";

}  // namespace caldrift::programs
