#version 410 core
// out = vel(uv - vel(c) * texel * dt) * diss: the cell c read exactly, the back-traced point filtered
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uVel;
uniform vec2 uTexel;
uniform float uDt;
uniform float uDiss;
void main() {
    vec2 v = texelFetch(uVel, ivec2(gl_FragCoord.xy), 0).xy;
    vec2 p = vUV - v * uTexel * uDt;
    fragColor = vec4(texture(uVel, p).xy * uDiss, 0.0, 1.0);
}
