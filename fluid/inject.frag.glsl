#version 410 core
// out = clamp(s + (src.rgb * src.a * scale, 0), 0, 8), both read exactly at the cell
out vec4 fragColor;
uniform sampler2D uS;
uniform sampler2D uSource;
uniform float uScale;
uniform int uHasSource;
void main() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    vec4 s = texelFetch(uS, c, 0);
    if (uHasSource == 1) {
        vec4 src = texelFetch(uSource, c, 0);
        s.rgb += src.rgb * src.a * uScale;
    }
    fragColor = clamp(s, vec4(0.0), vec4(8.0));
}
