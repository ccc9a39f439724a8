#version 410 core
//#include common
// out = steps: a float assigned to an int, which GLSL 4.10 does not convert implicitly
in vec2 vUV;
out vec4 fragColor;
uniform float uAmount;
void main() {
    int steps = uAmount * 4.0;
    fragColor = vec4(float(steps) * luma(vec3(vUV, 0.0)));
}
