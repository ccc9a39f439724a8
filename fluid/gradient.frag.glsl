#version 410 core
//#include common
// v' = vel(c) - 0.5 * (pR - pL, pT - pB), every cell read exactly, neighbours clamped to the grid
out vec4 fragColor;
uniform sampler2D uP;
uniform sampler2D uVel;
void main() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    vec4 L, R, B, T;
    fetchNeighbours(uP, c, L, R, B, T);
    vec2 v = texelFetch(uVel, c, 0).xy - 0.5 * vec2(R.x - L.x, T.x - B.x);
    fragColor = vec4(v, 0.0, 1.0);
}
