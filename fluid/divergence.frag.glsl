#version 410 core
//#include common
// div = 0.5 * (R.x - L.x + T.y - B.y), every cell read exactly, neighbours clamped to the grid
out vec4 fragColor;
uniform sampler2D uVel;
void main() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    vec4 L, R, B, T;
    fetchNeighbours(uVel, c, L, R, B, T);
    fragColor = vec4(0.5 * (R.x - L.x + T.y - B.y), 0.0, 0.0, 1.0);
}
