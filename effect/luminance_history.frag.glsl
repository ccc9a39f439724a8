#version 410 core
//#include common
// history = mix(previous, luma(unpremul(c).rgb) * c.a, uK)
in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uIn;
uniform sampler2D uPrev;
uniform vec2 uMaxUV;
uniform float uK;

void main() {
    vec4 c = texture(uIn, pictureUV(uIn, vUV, uMaxUV));
    float L = luma(unpremul(c).rgb) * c.a;
    // The previous history is grid-sized like this target: its cell, read exactly.
    float p = texelFetch(uPrev, ivec2(gl_FragCoord.xy), 0).r;
    fragColor = vec4(mix(p, L, uK), 0.0, 0.0, 1.0);
}
