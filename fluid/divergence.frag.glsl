#version 410 core
// div = 0.5 * (R.x - L.x + T.y - B.y), every cell read exactly, neighbours clamped to the grid
out vec4 fragColor;
uniform sampler2D uVel;
void main() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(uVel, 0) - 1;
    float L = texelFetch(uVel, ivec2(max(c.x - 1, 0), c.y), 0).x;
    float R = texelFetch(uVel, ivec2(min(c.x + 1, last.x), c.y), 0).x;
    float B = texelFetch(uVel, ivec2(c.x, max(c.y - 1, 0)), 0).y;
    float T = texelFetch(uVel, ivec2(c.x, min(c.y + 1, last.y)), 0).y;
    fragColor = vec4(0.5 * (R - L + T - B), 0.0, 0.0, 1.0);
}
