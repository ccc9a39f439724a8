#version 410 core
// v' = vel(c) - 0.5 * (pR - pL, pT - pB), every cell read exactly, neighbours clamped to the grid
out vec4 fragColor;
uniform sampler2D uP;
uniform sampler2D uVel;
void main() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(uP, 0) - 1;
    float L = texelFetch(uP, ivec2(max(c.x - 1, 0), c.y), 0).x;
    float R = texelFetch(uP, ivec2(min(c.x + 1, last.x), c.y), 0).x;
    float B = texelFetch(uP, ivec2(c.x, max(c.y - 1, 0)), 0).x;
    float T = texelFetch(uP, ivec2(c.x, min(c.y + 1, last.y)), 0).x;
    vec2 v = texelFetch(uVel, c, 0).xy - 0.5 * vec2(R - L, T - B);
    fragColor = vec4(v, 0.0, 1.0);
}
