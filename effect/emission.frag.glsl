#version 410 core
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
        // The history is grid-sized like this target: its cell, read exactly.
        float p = texelFetch(uPrev, ivec2(gl_FragCoord.xy), 0).r;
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
