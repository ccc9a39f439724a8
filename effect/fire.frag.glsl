#version 410 core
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
    // The two stops picked by select rather than by indexing the uniform
    // array with i: a software rasterizer gathers an indexed uniform per
    // pixel, selects are plain arithmetic. Same stops, same result.
    vec3 lo = i == 0 ? uPal[0] : i == 1 ? uPal[1] : i == 2 ? uPal[2] : uPal[3];
    vec3 hi = i == 0 ? uPal[1] : i == 1 ? uPal[2] : i == 2 ? uPal[3] : uPal[4];
    return mix(lo, hi, f);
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
    // |fbm(., 4)| <= 2.8 * 0.9375, so the detail factor lies in [-0.71, 2.71]
    // for uDetail in 0..1: below 0.06 the shaped T stays under 0.03, where
    // fa is 0 and the flame colour drops out whatever n is. The 4-octave
    // noise is left out there (most of the picture), with the same result.
    if (abs(T) >= 0.06 || uDetail < 0.0 || uDetail > 1.0) {
        float n = 0.5 + 0.5 * fbm(q * 6.0 + 1.5 * w + vec2(0.0, -3.4 * tm), 4);
        T *= mix(1.0, 0.35 + 1.3 * n, uDetail);
    }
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
