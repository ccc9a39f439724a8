#version 410 core
// sz = uSize (0.6 + 0.6 size)(0.4 + 0.6 life); half-length = max(sz, min(0.03 speed, 6 sz)) along the motion; dead sparks go off screen
uniform sampler2D uP0;
uniform sampler2D uP1;
uniform vec2 uPSize;
uniform vec2 uOut;
uniform float uSize;

out vec2 vCorner;
flat out float vLife;

const vec2 kCorners[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                 vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

void main() {
    int id = gl_InstanceID;
    int columns = int(uPSize.x);
    ivec2 texel = ivec2(id % columns, id / columns);
    vec4 a = texelFetch(uP0, texel, 0);
    vec4 b = texelFetch(uP1, texel, 0);

    vec2 c = kCorners[gl_VertexID % 6];
    vCorner = c;
    vLife = b.x;
    if (b.x <= 0.0) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        return;
    }

    vec2 vel = a.zw * uOut;
    float sp = length(vel);
    vec2 dir = sp > 0.001 ? vel / sp : vec2(0.0, 1.0);
    vec2 nrm = vec2(-dir.y, dir.x);
    float sz = uSize * (0.6 + 0.6 * b.y) * (0.4 + 0.6 * b.x);
    float len = max(sz, min(0.03 * sp, 6.0 * sz));
    vec2 px = a.xy * uOut + dir * c.y * len + nrm * c.x * sz * 0.5;
    gl_Position = vec4(px / uOut * 2.0 - 1.0, 0.0, 1.0);
}
