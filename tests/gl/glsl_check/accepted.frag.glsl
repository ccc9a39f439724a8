#version 410 core
//#include common
// out = luma(vUV, 0)
in vec2 vUV;
out vec4 fragColor;
void main() { fragColor = vec4(luma(vec3(vUV, 0.0))); }
