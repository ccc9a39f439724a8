#version 410 core
//#include common
in vec2 vUV;
out vec4 fragColor;
void main() { fragColor = vec4(luma(vec3(vUV, 0.0))); }
