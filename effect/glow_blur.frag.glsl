#version 410 core
// s = 0.2270 c + 0.3162 (c(+1.3846 d) + c(-1.3846 d)) + 0.0703 (c(+3.2308 d) + c(-3.2308 d)): 9-tap Gaussian in 5 bilinear fetches
in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uSrc;
uniform vec2 uDir;

void main() {
    vec2 d = uDir;
    vec4 s = 0.2270270270 * texture(uSrc, vUV);
    s += 0.3162162162 * (texture(uSrc, vUV + 1.3846153846 * d) +
                         texture(uSrc, vUV - 1.3846153846 * d));
    s += 0.0702702703 * (texture(uSrc, vUV + 3.2307692308 * d) +
                         texture(uSrc, vUV - 3.2307692308 * d));
    fragColor = s;
}
