#version 410 core
// p' = (pL + pR + pB + pT - div) * 0.25, every cell read exactly, neighbours clamped to the grid
out vec4 fragColor;
uniform sampler2D uP;
uniform sampler2D uDiv;
void main() {
    // The cell this fragment writes; the target is the grid, so it is also
    // the cell to read. A neighbour past the border is the border cell.
    ivec2 c = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(uP, 0) - 1;
    float L = texelFetch(uP, ivec2(max(c.x - 1, 0), c.y), 0).x;
    float R = texelFetch(uP, ivec2(min(c.x + 1, last.x), c.y), 0).x;
    float B = texelFetch(uP, ivec2(c.x, max(c.y - 1, 0)), 0).x;
    float T = texelFetch(uP, ivec2(c.x, min(c.y + 1, last.y)), 0).x;
    float d = texelFetch(uDiv, c, 0).x;
    fragColor = vec4((L + R + B + T - d) * 0.25, 0.0, 0.0, 1.0);
}
