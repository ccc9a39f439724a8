#version 410 core
//#include common
// p' = (pL + pR + pB + pT - div) * 0.25, every cell read exactly, neighbours clamped to the grid
out vec4 fragColor;
uniform sampler2D uP;
uniform sampler2D uDiv;
void main() {
    // The cell this fragment writes; the target is the grid, so it is also
    // the cell to read. A neighbour past the border is the border cell.
    ivec2 c = ivec2(gl_FragCoord.xy);
    vec4 L, R, B, T;
    fetchNeighbours(uP, c, L, R, B, T);
    float d = texelFetch(uDiv, c, 0).x;
    fragColor = vec4((L.x + R.x + B.x + T.x - d) * 0.25, 0.0, 0.0, 1.0);
}
