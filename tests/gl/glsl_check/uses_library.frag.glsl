#version 410 core
//#include common
// out = twice(vUV.x)
in vec2 vUV;
out vec4 fragColor;
void main() { fragColor = vec4(twice(vUV.x)); }
