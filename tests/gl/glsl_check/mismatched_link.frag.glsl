#version 410 core
// out = vUV, declared as the wrong type for the vertex stage
in vec3 vUV;
out vec4 fragColor;
void main() { fragColor = vec4(vUV, 1.0); }
