#version 410 core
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
