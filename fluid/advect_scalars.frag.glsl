#version 410 core
// out = max(src(uv - vel(c) * texel * dt) * diss, 0) per component: the cell c read exactly, the back-traced point filtered
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uVel;
uniform sampler2D uSrc;
uniform vec2 uTexel;
uniform float uDt;
uniform vec4 uDiss;
void main() {
    vec2 v = texelFetch(uVel, ivec2(gl_FragCoord.xy), 0).xy;
    vec2 p = vUV - v * uTexel * uDt;
    fragColor = max(texture(uSrc, p) * uDiss, vec4(0.0));
}
