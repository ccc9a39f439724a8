#version 410 core
//#include common
// dead: born with chance uSpawn where source alpha > 0.25; live: v = mix(v, 1.15 fluid, 1 - exp(-2.5 dt)) + jitter - 0.05 dt; x += v dt; life -= dt / (uLife (0.4 + b.z))
in vec2 vUV;
layout(location = 0) out vec4 outState0;
layout(location = 1) out vec4 outState1;

uniform sampler2D uP0;
uniform sampler2D uP1;
uniform sampler2D uSource;
uniform sampler2D uVel;
uniform vec2 uSimTexel;
uniform vec2 uPSize;
uniform float uDt;
uniform float uSpawn;
uniform float uLife;
uniform float uFrame;

void main() {
    // One texel per spark, read exactly: the state targets are this target's size.
    ivec2 texel = ivec2(gl_FragCoord.xy);
    vec4 a = texelFetch(uP0, texel, 0);
    vec4 b = texelFetch(uP1, texel, 0);
    vec2 cell = vec2(texel);
    float id = cell.x + cell.y * uPSize.x;

    if (b.x <= 0.0) {
        float r = hash12(vec2(0.37 * id, 1.13 * uFrame));
        if (r < uSpawn) {
            for (int k = 0; k < 4; ++k) {
                vec2 p = hash22(vec2(id + 913.0 * float(k), 0.731 * uFrame + float(k)));
                float m = texture(uSource, p).a;
                if (m > 0.25) {
                    vec2 v = (hash22(vec2(id, uFrame + 5.0)) - 0.5) * vec2(0.25, 0.15) +
                             vec2(0.0, 0.18);
                    a = vec4(p, v);
                    b = vec4(1.0, 0.5 + hash12(vec2(id, 7.0)), hash12(vec2(id, 11.0)), m);
                    break;
                }
            }
        }
    } else {
        // Fluid velocity in cells per unit time, as frame coordinates per unit time.
        vec2 fv = texture(uVel, a.xy).xy * uSimTexel;
        float k = 1.0 - exp(-2.5 * uDt);
        a.zw = mix(a.zw, 1.15 * fv, k);
        a.zw += (hash22(vec2(id, uFrame)) - 0.5) * 0.35 * uDt;
        a.w -= 0.05 * uDt;
        a.xy += a.zw * uDt;
        b.x -= uDt / (uLife * (0.4 + b.z));
        if (a.x < -0.05 || a.x > 1.05 || a.y < -0.05 || a.y > 1.1) b.x = 0.0;
    }
    outState0 = a;
    outState1 = b;
}
