#version 410 core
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
