#version 410 core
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
