#version 410 core
// a = (1 - smoothstep(0.2, 1, |c (1, 0.85)|)) clamp(1.6 life, 0, 1) uIntensity; colour white -> uSpark -> uSpark (0.9, 0.35, 0.2) as life falls
in vec2 vCorner;
flat in float vLife;
out vec4 fragColor;

uniform vec3 uSpark;
uniform float uIntensity;

void main() {
    float L = vLife;
    float d = length(vCorner * vec2(1.0, 0.85));
    float a = (1.0 - smoothstep(0.2, 1.0, d)) * clamp(1.6 * L, 0.0, 1.0) * uIntensity;
    vec3 hot = mix(uSpark, vec3(1.0, 0.97, 0.85), smoothstep(0.55, 1.0, L));
    vec3 colour = mix(uSpark * vec3(0.9, 0.35, 0.2), hot, smoothstep(0.15, 0.6, L));
    fragColor = vec4(colour * a, 0.6 * a);
}
