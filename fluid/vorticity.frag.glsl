#version 410 core
// N = normalize(0.5 * (|cR| - |cL|, |cT| - |cB|)); v += eps * c * (N.y, -N.x) * dt, every cell read exactly, neighbours clamped to the grid
out vec4 fragColor;
uniform sampler2D uVel;
uniform sampler2D uCurl;
uniform float uEps;
uniform float uDt;
void main() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(uCurl, 0) - 1;
    float L = abs(texelFetch(uCurl, ivec2(max(c.x - 1, 0), c.y), 0).x);
    float R = abs(texelFetch(uCurl, ivec2(min(c.x + 1, last.x), c.y), 0).x);
    float B = abs(texelFetch(uCurl, ivec2(c.x, max(c.y - 1, 0)), 0).x);
    float T = abs(texelFetch(uCurl, ivec2(c.x, min(c.y + 1, last.y)), 0).x);
    float C = texelFetch(uCurl, c, 0).x;
    vec2 N = 0.5 * vec2(R - L, T - B);
    N = N / (length(N) + 1e-5);
    vec2 force = uEps * C * vec2(N.y, -N.x);
    fragColor = vec4(texelFetch(uVel, c, 0).xy + force * uDt, 0.0, 1.0);
}
