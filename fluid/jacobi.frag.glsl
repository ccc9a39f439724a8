#version 410 core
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
