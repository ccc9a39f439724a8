// The renderer's demo scene (tools/kit/demo_source.cpp) drawn on the GPU into
// the page's input texture: the same room, lamp, floor and walking figure,
// worked out per pixel by a WebGL2 program from the same numbers, instead of
// in WebAssembly on the CPU every frame. What the C++ scene keeps in tables
// (the planks, the lamp's halo and bulb) is computed where it is needed; the
// pose, the lamp's level and the figure's box are worked out here once a
// frame. Premultiplied RGBA8, rows bottom-up, as the C++ scene writes them.

const vertexText = `#version 300 es
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}`;

const fragmentText = `#version 300 es
precision highp float;
uniform float uHeight;      // pixels
uniform float uAspect;      // width / height
uniform float uSoft;        // edge width, in picture heights
uniform float uLampLevel;
uniform vec2 uHead, uNeck, uHip, uFootL, uFootR, uHandL, uHandR, uShoulder;
uniform vec4 uBox;          // x0, y0, x1, y1: outside it the figure's cover is 0
out vec4 fragColor;

float capsule(vec2 p, vec2 a, vec2 b, float radius) {
  vec2 pa = p - a, ba = b - a;
  float h = clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
  return length(pa - ba * h) - radius;
}
float circle(vec2 p, vec2 c, float radius) { return length(p - c) - radius; }
float smoothMin(float a, float b, float k) {
  float h = clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
  return b + (a - b) * h - k * h * (1.0 - h);
}
float step01(float e0, float e1, float x) {
  float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

void main() {
  // Pixel centres in picture heights; row 0 at the bottom.
  vec2 p = gl_FragCoord.xy / uHeight;
  // Backdrop: a dim wall, a floor of planks, the lamp at this frame's level.
  vec3 c = vec3(0.05 + 0.04 * p.y, 0.055 + 0.02 * p.y, 0.09 + 0.05 * p.y);
  if (p.y < 0.12) {
    float plank = 0.5 + 0.5 * sin(p.x * 40.0);
    c = vec3(0.16 + 0.03 * plank, 0.11 + 0.02 * plank, 0.07);
  }
  float lampDistance = circle(p, vec2(0.18 * uAspect, 0.80), 0.045);
  float halo = uLampLevel * 0.35 * exp(-max(lampDistance, 0.0) * 18.0);
  float bulb = uLampLevel * step01(uSoft, -uSoft, lampDistance);
  c = min(vec3(1.0), c + halo * vec3(1.0, 0.8, 0.5) + bulb * vec3(1.0, 0.95, 0.8));
  // Opaque on the left, fading to nothing on the right.
  float backAlpha = 1.0 - step01(0.55 * uAspect, 0.75 * uAspect, p.x);
  if (p.x < uBox.x || p.x > uBox.z || p.y < uBox.y || p.y > uBox.w) {
    fragColor = vec4(clamp(c * backAlpha, 0.0, 1.0), clamp(backAlpha, 0.0, 1.0));
    return;
  }
  // The figure: head, body, arms and legs as one soft shape.
  float dHead = circle(p, uHead, 0.07);
  float dBody = capsule(p, uHip, uNeck, 0.08);
  float dLegs = min(capsule(p, uHip, uFootL, 0.042), capsule(p, uHip, uFootR, 0.042));
  float dArms = min(capsule(p, uShoulder, uHandL, 0.03), capsule(p, uShoulder, uHandR, 0.03));
  float d = smoothMin(smoothMin(smoothMin(dBody, dHead, 0.03), dLegs, 0.04), dArms, 0.03);
  // Soft edge, and a body a little see-through (alpha 0.9 inside).
  float cover = step01(uSoft, -uSoft, d) * 0.9;
  vec3 f;
  if (dHead < 0.0 || (dHead < dBody && dHead < dLegs && dHead < dArms)) f = vec3(0.92, 0.78, 0.64);  // face
  else if (dLegs < dBody && dLegs < dArms) f = vec3(0.05, 0.05, 0.07);                                // trousers
  else f = vec3(0.78, 0.33, 0.18);                                                                    // shirt
  // Premultiplied "figure over backdrop".
  float back = backAlpha * (1.0 - cover);
  fragColor = clamp(vec4(f * cover + c * back, cover + back), 0.0, 1.0);
}`;

// The figure's joints at time t, in picture heights (tools/kit/demo_source.cpp, poseAt).
function poseAt(t, aspect) {
  const cx = aspect * (0.5 + 0.36 * Math.sin(2 * Math.PI * t / 8));
  const stride = Math.sin(2 * Math.PI * t);
  const bob = 0.018 * Math.abs(Math.sin(2 * Math.PI * t));
  return {
    hip: [cx, 0.36 + bob], neck: [cx, 0.60 + bob], shoulder: [cx, 0.57 + bob], head: [cx + 0.012 * stride, 0.70 + bob],
    footL: [cx + 0.13 * stride, 0.06], footR: [cx - 0.13 * stride, 0.06],
    handL: [cx - 0.17 * stride, 0.36 + bob], handR: [cx + 0.17 * stride, 0.36 + bob],
  };
}

function compile(gl, type, text) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, text);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(shader);
    gl.deleteShader(shader);
    throw new Error(`demo scene program: ${log}`);
  }
  return shader;
}

export class GpuDemoScene {
  constructor(gl) {
    this.gl = gl;
    const program = gl.createProgram();
    const vs = compile(gl, gl.VERTEX_SHADER, vertexText), fs = compile(gl, gl.FRAGMENT_SHADER, fragmentText);
    gl.attachShader(program, vs);
    gl.attachShader(program, fs);
    gl.linkProgram(program);
    gl.deleteShader(vs);
    gl.deleteShader(fs);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(`demo scene program: ${gl.getProgramInfoLog(program)}`);
    this.program = program;
    this.locations = {};
    for (const name of ['uHeight', 'uAspect', 'uSoft', 'uLampLevel', 'uHead', 'uNeck', 'uHip', 'uFootL', 'uFootR',
      'uHandL', 'uHandR', 'uShoulder', 'uBox']) this.locations[name] = gl.getUniformLocation(program, name);
    this.framebuffer = gl.createFramebuffer();
    this.vertexArray = gl.createVertexArray();
    this.texture = null;
  }

  // Draws frame `index` at `fps` into texture, which must hold RGBA8 storage
  // of width x height unless `allocate` asks for it to be made here (a new
  // size, or another source wrote the texture last). Leaves no framebuffer,
  // program, vertex array or texture bound, unit 0 active, blending, scissor
  // and depth test off.
  draw(texture, index, fps, width, height, allocate) {
    const gl = this.gl, u = this.locations;
    gl.activeTexture(gl.TEXTURE0);
    if (allocate) {
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      gl.bindTexture(gl.TEXTURE_2D, null);
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, this.framebuffer);
    if (allocate || texture !== this.texture) {
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
      this.texture = texture;
    }
    const t = index / fps, aspect = width / height, soft = 0.012 + 2 / height;
    const f = poseAt(t, aspect);
    // Every limb's reach, plus the smooth minimum's bulge and the soft edge.
    let box = [f.head[0] - 0.07, f.head[1] - 0.07, f.head[0] + 0.07, f.head[1] + 0.07];
    const reach = (a, b, r) => {
      box = [Math.min(box[0], a[0] - r, b[0] - r), Math.min(box[1], a[1] - r, b[1] - r),
        Math.max(box[2], a[0] + r, b[0] + r), Math.max(box[3], a[1] + r, b[1] + r)];
    };
    reach(f.hip, f.neck, 0.08); reach(f.hip, f.footL, 0.042); reach(f.hip, f.footR, 0.042);
    reach(f.shoulder, f.handL, 0.03); reach(f.shoulder, f.handR, 0.03);
    const margin = soft + 0.05;

    gl.viewport(0, 0, width, height);
    gl.disable(gl.BLEND); gl.disable(gl.SCISSOR_TEST); gl.disable(gl.DEPTH_TEST);
    gl.useProgram(this.program);
    gl.uniform1f(u.uHeight, height);
    gl.uniform1f(u.uAspect, aspect);
    gl.uniform1f(u.uSoft, soft);
    gl.uniform1f(u.uLampLevel, 0.8 + 0.2 * Math.sin(2 * Math.PI * t / 3));
    for (const [name, joint] of [['uHead', f.head], ['uNeck', f.neck], ['uHip', f.hip], ['uFootL', f.footL],
      ['uFootR', f.footR], ['uHandL', f.handL], ['uHandR', f.handR], ['uShoulder', f.shoulder]]) gl.uniform2f(u[name], joint[0], joint[1]);
    gl.uniform4f(u.uBox, box[0] - margin, box[1] - margin, box[2] + margin, box[3] + margin);
    gl.bindVertexArray(this.vertexArray);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.bindVertexArray(null);
    gl.useProgram(null);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  }

  release() {
    const gl = this.gl;
    gl.deleteProgram(this.program);
    gl.deleteFramebuffer(this.framebuffer);
    gl.deleteVertexArray(this.vertexArray);
  }
}
