#version 410 core
//#include common
// out = (1, 0, 0, 1), with the 1 written as an int
in vec2 vUV;
out vec4 fragColor;
void main() { float one = 1; fragColor = vec4(one, 0.0, 0.0, 1.0); }
