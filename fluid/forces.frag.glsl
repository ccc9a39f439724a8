#version 410 core
//#include common
// v += ((0, heat*buoy - smoke*weight) + curl noise * turb * (0.3 + heat) + wind) * dt + srcVel * injVel * srcAlpha, the fields read exactly at the cell
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uVel;
uniform sampler2D uS;
uniform sampler2D uSource;
uniform sampler2D uSrcVel;
uniform int uHasSource;
uniform int uHasSrcVel;
uniform float uDt;
uniform float uBuoy;
uniform float uWeight;
uniform float uTurb;
uniform float uTurbScale;
uniform vec2 uWind;
uniform float uInjVel;
uniform float uTime;
uniform vec2 uAspect;
void main() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    vec2 v = texelFetch(uVel, c, 0).xy;
    vec4 s = texelFetch(uS, c, 0);
    vec2 f = vec2(0.0, s.r * uBuoy - s.g * uWeight);
    if (uTurb > 0.0) {
        // The pattern rises through the grid and evolves; aspect keeps cells square.
        vec2 q = vUV * uAspect * uTurbScale;
        f += curl2(q + vec2(0.0, -uTime * 0.35), uTime * 0.2) * uTurb * (0.3 + s.r);
    }
    f += uWind;
    v += f * uDt;
    if (uHasSrcVel == 1 && uHasSource == 1) {
        // An impulse per step, deliberately not scaled by dt.
        float a = texelFetch(uSource, c, 0).a;
        v += texelFetch(uSrcVel, c, 0).xy * uInjVel * a;
    }
    fragColor = vec4(clamp(v, vec2(-400.0), vec2(400.0)), 0.0, 1.0);
}
