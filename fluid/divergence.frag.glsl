#version 410 core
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
