#version 410 core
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
