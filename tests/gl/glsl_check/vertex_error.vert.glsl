#version 410 core
// position = (vUV * 2 - 1): vUV is written before it is declared
void main() {
    vUV = vec2(0.0);
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
out vec2 vUV;
