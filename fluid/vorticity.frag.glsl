#version 410 core
// N = normalize(0.5 * (|cR| - |cL|, |cT| - |cB|)); v += eps * c * (N.y, -N.x) * dt
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uVel;
uniform sampler2D uCurl;
uniform vec2 uTexel;
uniform float uEps;
uniform float uDt;
void main() {
    float L = abs(texture(uCurl, vUV - vec2(uTexel.x, 0.0)).x);
    float R = abs(texture(uCurl, vUV + vec2(uTexel.x, 0.0)).x);
    float B = abs(texture(uCurl, vUV - vec2(0.0, uTexel.y)).x);
    float T = abs(texture(uCurl, vUV + vec2(0.0, uTexel.y)).x);
    float C = texture(uCurl, vUV).x;
    vec2 N = 0.5 * vec2(R - L, T - B);
    N = N / (length(N) + 1e-5);
    vec2 force = uEps * C * vec2(N.y, -N.x);
    fragColor = vec4(texture(uVel, vUV).xy + force * uDt, 0.0, 1.0);
}
