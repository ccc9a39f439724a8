#pragma once
// Fragment texts of the solver's nine passes, drawn with the full-screen
// vertex program. Grid spacing is one cell in every difference operator
// (central differences halved, Jacobi weight 0.25), so velocity, divergence
// and pressure are all in cell units whatever the grid size. Sampling is
// bilinear with clamp-to-edge: the borders are open, zero-gradient edges.

namespace fluid {

// Semi-Lagrangian velocity advection.
inline constexpr const char* kFluidAdvectVelocity = R"GLSL(#version 410 core
// out = vel(uv - vel(uv) * texel * dt) * diss
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uVel;
uniform vec2 uTexel;
uniform float uDt;
uniform float uDiss;
void main() {
    vec2 v = texture(uVel, vUV).xy;
    vec2 p = vUV - v * uTexel * uDt;
    fragColor = vec4(texture(uVel, p).xy * uDiss, 0.0, 1.0);
}
)GLSL";

// Scalar advection along the (already advected) velocity.
inline constexpr const char* kFluidAdvectScalars = R"GLSL(#version 410 core
// out = max(src(uv - vel(uv) * texel * dt) * diss, 0) per component
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uVel;
uniform sampler2D uSrc;
uniform vec2 uTexel;
uniform float uDt;
uniform vec4 uDiss;
void main() {
    vec2 v = texture(uVel, vUV).xy;
    vec2 p = vUV - v * uTexel * uDt;
    fragColor = max(texture(uSrc, p) * uDiss, vec4(0.0));
}
)GLSL";

// Adds the emission image to the scalars, weighted by its alpha.
inline constexpr const char* kFluidInject = R"GLSL(#version 410 core
// out = clamp(s + (src.rgb * src.a * scale, 0), 0, 8)
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uS;
uniform sampler2D uSource;
uniform float uScale;
uniform int uHasSource;
void main() {
    vec4 s = texture(uS, vUV);
    if (uHasSource == 1) {
        vec4 src = texture(uSource, vUV);
        s.rgb += src.rgb * src.a * uScale;
    }
    fragColor = clamp(s, vec4(0.0), vec4(8.0));
}
)GLSL";

// Buoyancy, smoke weight, curl-noise turbulence, wind and the source push.
inline constexpr const char* kFluidForces = R"GLSL(#version 410 core
//#include common
// v += ((0, heat*buoy - smoke*weight) + curl noise * turb * (0.3 + heat) + wind) * dt + srcVel * injVel * srcAlpha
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
    vec2 v = texture(uVel, vUV).xy;
    vec4 s = texture(uS, vUV);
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
        float a = texture(uSource, vUV).a;
        v += texture(uSrcVel, vUV).xy * uInjVel * a;
    }
    fragColor = vec4(clamp(v, vec2(-400.0), vec2(400.0)), 0.0, 1.0);
}
)GLSL";

// Scalar curl of the velocity.
inline constexpr const char* kFluidCurl = R"GLSL(#version 410 core
// curl = 0.5 * ((R.y - L.y) - (T.x - B.x))
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uVel;
uniform vec2 uTexel;
void main() {
    float L = texture(uVel, vUV - vec2(uTexel.x, 0.0)).y;
    float R = texture(uVel, vUV + vec2(uTexel.x, 0.0)).y;
    float B = texture(uVel, vUV - vec2(0.0, uTexel.y)).x;
    float T = texture(uVel, vUV + vec2(0.0, uTexel.y)).x;
    fragColor = vec4(0.5 * ((R - L) - (T - B)), 0.0, 0.0, 1.0);
}
)GLSL";

// Vorticity confinement: pushes along the curl's magnitude gradient.
inline constexpr const char* kFluidVorticity = R"GLSL(#version 410 core
// N = normalize(0.5 * (|cR| - |cL|, |cT| - |cB|)); v += eps * c * (N.y, -N.x) * dt
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uVel;
uniform sampler2D uCurl;
uniform vec2 uTexel;
uniform float uEps;
uniform float uDt;
void main() {
    float L = abs(texture(uCurl, vUV - vec2(uTexel.x, 0.0)).x);
    float R = abs(texture(uCurl, vUV + vec2(uTexel.x, 0.0)).x);
    float B = abs(texture(uCurl, vUV - vec2(0.0, uTexel.y)).x);
    float T = abs(texture(uCurl, vUV + vec2(0.0, uTexel.y)).x);
    float C = texture(uCurl, vUV).x;
    vec2 N = 0.5 * vec2(R - L, T - B);
    N = N / (length(N) + 1e-5);
    vec2 force = uEps * C * vec2(N.y, -N.x);
    fragColor = vec4(texture(uVel, vUV).xy + force * uDt, 0.0, 1.0);
}
)GLSL";

// Velocity divergence.
inline constexpr const char* kFluidDivergence = R"GLSL(#version 410 core
// div = 0.5 * (R.x - L.x + T.y - B.y)
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uVel;
uniform vec2 uTexel;
void main() {
    float L = texture(uVel, vUV - vec2(uTexel.x, 0.0)).x;
    float R = texture(uVel, vUV + vec2(uTexel.x, 0.0)).x;
    float B = texture(uVel, vUV - vec2(0.0, uTexel.y)).y;
    float T = texture(uVel, vUV + vec2(0.0, uTexel.y)).y;
    fragColor = vec4(0.5 * (R - L + T - B), 0.0, 0.0, 1.0);
}
)GLSL";

// One Jacobi iteration of the pressure Poisson equation.
inline constexpr const char* kFluidJacobi = R"GLSL(#version 410 core
// p' = (pL + pR + pB + pT - div) * 0.25
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uP;
uniform sampler2D uDiv;
uniform vec2 uTexel;
void main() {
    float L = texture(uP, vUV - vec2(uTexel.x, 0.0)).x;
    float R = texture(uP, vUV + vec2(uTexel.x, 0.0)).x;
    float B = texture(uP, vUV - vec2(0.0, uTexel.y)).x;
    float T = texture(uP, vUV + vec2(0.0, uTexel.y)).x;
    float d = texture(uDiv, vUV).x;
    fragColor = vec4((L + R + B + T - d) * 0.25, 0.0, 0.0, 1.0);
}
)GLSL";

// Projection: subtracts the pressure gradient.
inline constexpr const char* kFluidGradient = R"GLSL(#version 410 core
// v' = vel(uv) - 0.5 * (pR - pL, pT - pB)
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uP;
uniform sampler2D uVel;
uniform vec2 uTexel;
void main() {
    float L = texture(uP, vUV - vec2(uTexel.x, 0.0)).x;
    float R = texture(uP, vUV + vec2(uTexel.x, 0.0)).x;
    float B = texture(uP, vUV - vec2(0.0, uTexel.y)).x;
    float T = texture(uP, vUV + vec2(0.0, uTexel.y)).x;
    vec2 v = texture(uVel, vUV).xy - 0.5 * vec2(R - L, T - B);
    fragColor = vec4(v, 0.0, 1.0);
}
)GLSL";

}  // namespace fluid
