#version 410 core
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
