#version 410 core
//#include common
// N = normalize(0.5 * (|cR| - |cL|, |cT| - |cB|)); v += eps * c * (N.y, -N.x) * dt, every cell read exactly, neighbours clamped to the grid
out vec4 fragColor;
uniform sampler2D uVel;
uniform sampler2D uCurl;
uniform float uEps;
uniform float uDt;
void main() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    vec4 L, R, B, T;
    fetchNeighbours(uCurl, c, L, R, B, T);
    float C = texelFetch(uCurl, c, 0).x;
    vec2 N = 0.5 * vec2(abs(R.x) - abs(L.x), abs(T.x) - abs(B.x));
    N = N / (length(N) + 1e-5);
    vec2 force = uEps * C * vec2(N.y, -N.x);
    fragColor = vec4(texelFetch(uVel, c, 0).xy + force * uDt, 0.0, 1.0);
}
