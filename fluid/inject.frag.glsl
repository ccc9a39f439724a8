#version 410 core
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
