// An FFGL 2.x host for a plugin compiled to WebAssembly, shaped like the
// desktop host library (host/host.h): load a plugin module and read its
// description, instantiate it on a WebGL2 context, feed it time, beat and
// parameter values, let it process frames, release it.
//
// WebAssembly is 32-bit: FFMixed and every pointer are 4 bytes, so the
// records have their 32-bit layouts (offsets below). plugMain follows the
// wasm32 C ABI: FFMixed is a union, passed and returned through memory, so
// the exported function takes (result pointer, code, input pointer,
// instance) and returns nothing.
//
// GL objects travel by name. The plugin's GL calls go through Emscripten's
// GL layer, which names WebGL objects with integers in its tables, so the
// host makes the context through that layer and registers its own textures
// there: the texture and framebuffer names in a record mean the same
// objects to both sides.

export const FF_SUCCESS = 0;
export const FF_FAIL = 0xffffffff;

export const Code = Object.freeze({
  getInfo: 0, deinitialise: 2, getNumParameters: 4, getParameterName: 5, getParameterDefault: 6,
  getParameterDisplay: 7, setParameter: 8, getParameter: 9, getPluginCaps: 10, getExtendedInfo: 13,
  getParameterType: 15, processOpenGL: 17, instantiateGL: 18, deinstantiateGL: 19, setTime: 20,
  resize: 23, getNumParameterElements: 31, initialiseV2: 34, getParameterElementName: 35,
  getParameterElementValue: 36, setBeatInfo: 38, getRange: 41, getParameterGroup: 50,
});

export const ParameterType = Object.freeze({
  boolean: 0, event: 1, red: 2, green: 3, blue: 4, xPos: 5, yPos: 6, standard: 10, option: 11,
  buffer: 12, integer: 13, file: 14, text: 100,
});

export class HostError extends Error {}

const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);
export function floatBits(value) { f32[0] = value; return u32[0]; }
export function bitsFloat(bits) { u32[0] = bits >>> 0; return f32[0]; }

// The WebGL2 context the plugin draws with: no depth, stencil or
// multisampling of its own (the plugin makes its targets), premultiplied
// alpha as FFGL's textures are.
export const contextAttributes = Object.freeze({
  majorVersion: 2, minorVersion: 0, alpha: true, depth: false, stencil: false, antialias: false,
  premultipliedAlpha: true, preserveDrawingBuffer: false, enableExtensionsByDefault: true,
  powerPreference: 'high-performance',
});

// Why a canvas cannot take the plugin: null when it can. The plugin needs
// WebGL2 and float render targets: EXT_color_buffer_float, or at least
// EXT_color_buffer_half_float (then every target, the sparks' state too, is
// a half-float one). Asked on the canvas the plugin will draw on, with its
// attributes: the context made here is the one createContext takes up (a
// canvas has one WebGL2 context), so the page makes one context, not two (on
// a phone without a GPU process running yet, making a context blocks for seconds).
export function glRequirementProblem(canvas) {
  const probe = canvas.getContext('webgl2', contextAttributes);
  if (!probe) return { what: 'no-webgl2', message: 'This browser gives this page no WebGL2. Caldrift needs WebGL2 with float render targets.' };
  if (!probe.getExtension('EXT_color_buffer_float') && !probe.getExtension('EXT_color_buffer_half_float'))
    return { what: 'no-float-targets', message: 'This browser\'s WebGL2 cannot render into float textures (neither EXT_color_buffer_float nor EXT_color_buffer_half_float). Caldrift needs float render targets.' };
  return null;
}

// A loaded plugin module: the description read in a host's order
// (initialise, information, extended information, parameters).
export class PluginLibrary {
  // createModule: the module factory (caldrift.js); options.fixedStep:
  // seconds per frame instead of the measured time (FXZEV_FIXED_DT);
  // options.instantiateWasm: the module's own hook for making its instance
  // (from a module compiled beforehand).
  static async load(createModule, options = {}) {
    const settings = { fixedStep: options.fixedStep || 0, print: options.print, printErr: options.printErr };
    if (options.instantiateWasm) settings.instantiateWasm = options.instantiateWasm;
    const module = await createModule(settings);
    if (typeof module._plugMain !== 'function') throw new HostError('the module exports no plugMain');
    return new PluginLibrary(module);
  }

  constructor(module) {
    this.module = module;
    this.GL = module.GL;
    // Scratch memory for the answer, the argument and the records.
    this.scratch = module._malloc(256);
    this.stringArea = module._malloc(4096);
    if (this.call(Code.initialiseV2, 0) !== FF_SUCCESS) throw new HostError('the plugin refused to initialise');
    this.readDescription();
  }

  get heap32() { return this.module.HEAPU32; }
  get heapF32() { return this.module.HEAPF32; }

  // One plugMain call; inputValue is the FFMixed's 32 bits (a number or a
  // pointer). Returns the answer's 32 bits.
  call(code, inputValue, instance = 0) {
    const answer = this.scratch, input = this.scratch + 4;
    this.heap32[answer >> 2] = 0;
    this.heap32[input >> 2] = inputValue >>> 0;
    this.module._plugMain(answer, code, input, instance);
    return this.heap32[answer >> 2];
  }

  text(pointer, limit = 4096) {
    if (!pointer || pointer === FF_FAIL) return '';
    const bytes = this.module.HEAPU8;
    let end = pointer;
    while (end < pointer + limit && bytes[end] !== 0) end++;
    return new TextDecoder().decode(bytes.subarray(pointer, end));
  }

  readDescription() {
    const info = this.call(Code.getInfo, 0);
    if (!info || info === FF_FAIL) throw new HostError('the plugin gave no information record');
    const h = this.heap32;
    const bytes = this.module.HEAPU8;
    const fixedText = (at, n) => { let s = ''; for (let i = 0; i < n && bytes[at + i]; i++) s += String.fromCharCode(bytes[at + i]); return s; };
    this.info = {
      apiMajor: h[info >> 2], apiMinor: h[(info >> 2) + 1],
      uniqueId: fixedText(info + 8, 4), name: fixedText(info + 12, 16), pluginType: h[(info >> 2) + 7],
    };
    if (this.info.apiMajor !== 2) throw new HostError(`the plugin speaks FFGL ${this.info.apiMajor}, not 2`);
    const extended = this.call(Code.getExtendedInfo, 0);
    if (extended && extended !== FF_FAIL) {
      // 32-bit layout: major, minor, description*, about*, size, block*.
      const e = extended >> 2;
      Object.assign(this.info, {
        pluginMajor: this.heap32[e], pluginMinor: this.heap32[e + 1],
        description: this.text(this.heap32[e + 2]), about: this.text(this.heap32[e + 3]),
      });
    }
    const count = this.call(Code.getNumParameters, 0);
    if (count === FF_FAIL) throw new HostError('the plugin gave no parameter count');
    const record = this.scratch + 16;
    this.parameters = [];
    for (let i = 0; i < count; i++) {
      const p = { index: i, name: this.text(this.call(Code.getParameterName, i), 256), type: this.call(Code.getParameterType, i),
        defaultValue: 0, defaultText: '', minimum: 0, maximum: 1, options: [], optionValues: [], group: '' };
      const def = this.call(Code.getParameterDefault, i);
      if (p.type === ParameterType.text || p.type === ParameterType.file) p.defaultText = this.text(def);
      else p.defaultValue = bitsFloat(def);
      // GetRangeStruct: index, min, max (12 bytes).
      this.heap32[record >> 2] = i; this.heapF32[(record >> 2) + 1] = 0; this.heapF32[(record >> 2) + 2] = 1;
      if (this.call(Code.getRange, record) === FF_SUCCESS) {
        p.minimum = this.heapF32[(record >> 2) + 1]; p.maximum = this.heapF32[(record >> 2) + 2];
      }
      if (p.type === ParameterType.option) {
        const elements = this.call(Code.getNumParameterElements, i);
        for (let e = 0; elements !== FF_FAIL && e < elements; e++) {
          // GetParameterElementStruct: parameter, element (8 bytes).
          this.heap32[record >> 2] = i; this.heap32[(record >> 2) + 1] = e;
          p.options.push(this.text(this.call(Code.getParameterElementName, record), 256));
          this.heap32[record >> 2] = i; this.heap32[(record >> 2) + 1] = e;
          p.optionValues.push(bitsFloat(this.call(Code.getParameterElementValue, record)));
        }
      }
      // GetStringStructTagged, 32-bit: index, address*, maxToWrite (12 bytes).
      this.module.HEAPU8.fill(0, this.stringArea, this.stringArea + 128);
      this.heap32[record >> 2] = i; this.heap32[(record >> 2) + 1] = this.stringArea; this.heap32[(record >> 2) + 2] = 127;
      if (this.call(Code.getParameterGroup, record) === FF_SUCCESS) p.group = this.text(this.stringArea, 128);
      this.parameters.push(p);
    }
  }

  capability(number) { return this.call(Code.getPluginCaps, number); }

  parameter(name) {
    const p = this.parameters.find((q) => q.name === name);
    if (!p) throw new HostError(`unknown parameter "${name}"`);
    return p;
  }

  // Makes the WebGL2 context the plugin draws with, through the module's GL
  // layer, and makes it current. Null when the canvas cannot give one.
  createContext(canvas, attributes = {}) {
    const handle = this.GL.createContext(canvas, Object.assign({}, contextAttributes, attributes));
    if (!handle) return null;
    this.GL.makeContextCurrent(handle);
    const gl = this.GL.currentContext.GLctx;
    // Float targets where the browser has them, half-float ones otherwise.
    this.floatTargets = gl.getExtension('EXT_color_buffer_float') ? 'float'
      : gl.getExtension('EXT_color_buffer_half_float') ? 'half-float' : 'none';
    this.contextHandle = handle;
    return gl;
  }

  get gl() { return this.GL.currentContext ? this.GL.currentContext.GLctx : null; }

  // Forgets the GL layer's context (after a loss), so a new one can be made.
  dropContext() {
    if (this.contextHandle) { this.GL.deleteContext(this.contextHandle); this.contextHandle = 0; }
  }

  // A texture the host owns, named in the GL layer's table like the ones
  // the plugin makes.
  createTexture() {
    const gl = this.gl;
    const texture = gl.createTexture();
    const name = this.GL.getNewId(this.GL.textures);
    texture.name = name;
    this.GL.textures[name] = texture;
    return { name, texture };
  }

  deleteTexture(record) {
    if (!record || !record.name) return;
    this.gl.deleteTexture(record.texture);
    this.GL.textures[record.name] = null;
    record.name = 0;
  }

  instantiate(width, height) { return new Instance(this, width, height); }

  // Deinitialise (code 2). The library must not be used afterwards.
  release() {
    if (!this.module) return;
    this.call(Code.deinitialise, 0);
    this.module._free(this.scratch);
    this.module._free(this.stringArea);
    this.module = null;
  }
}

// One instance on the current context (code 18 with the viewport).
export class Instance {
  constructor(library, width, height) {
    if (!(width > 0 && height > 0)) throw new HostError(`instance: bad size ${width}x${height}`);
    this.lib = library;
    const m = library.module;
    this.records = m._malloc(128);
    this.writeViewport(width, height);
    const answer = library.call(Code.instantiateGL, this.records);
    if (answer === FF_FAIL || answer === 0) {
      m._free(this.records);
      throw new HostError(`the plugin failed to instantiate on this WebGL2 context`);
    }
    this.handle = answer;
    this.width = width;
    this.height = height;
    this.pendingReleases = [];
  }

  writeViewport(width, height) {
    const v = this.records >> 2, h = this.lib.heap32;
    h[v] = 0; h[v + 1] = 0; h[v + 2] = width; h[v + 3] = height;
  }

  setIndex(index, value) {
    // SetParameterStruct, 32-bit: index, value bits (8 bytes).
    const r = (this.records + 16) >> 2;
    this.lib.heap32[r] = index; this.lib.heap32[r + 1] = floatBits(value);
    if (this.lib.call(Code.setParameter, this.records + 16, this.handle) !== FF_SUCCESS)
      throw new HostError(`the plugin refused value ${value} for parameter ${index}`);
  }

  set(name, value) {
    const p = this.lib.parameter(name);
    if (typeof value === 'string' && p.type === ParameterType.option) {
      const e = p.options.indexOf(value);
      if (e < 0) throw new HostError(`parameter "${name}" has no option "${value}"`);
      value = p.optionValues[e];
    }
    this.setIndex(p.index, Number(value));
  }

  // An event: pressed now, released after the next frame.
  press(name) {
    const p = this.lib.parameter(name);
    this.setIndex(p.index, 1);
    this.pendingReleases.push(p.index);
  }

  getIndex(index) { return bitsFloat(this.lib.call(Code.getParameter, index, this.handle)); }
  get(name) { return this.getIndex(this.lib.parameter(name).index); }

  display(index) {
    const answer = this.lib.call(Code.getParameterDisplay, index, this.handle);
    return answer === FF_FAIL ? '' : this.lib.text(answer, 256);
  }

  setTime(seconds) {
    const at = this.records + 24;  // 8-byte aligned double
    this.lib.module.HEAPF64[at >> 3] = seconds;
    this.lib.call(Code.setTime, at, this.handle);
  }

  setBeat(bpm, barPhase) {
    const r = (this.records + 32) >> 2;
    this.lib.heapF32[r] = bpm; this.lib.heapF32[r + 1] = barPhase;
    this.lib.call(Code.setBeatInfo, this.records + 32, this.handle);
  }

  resize(width, height) {
    this.writeViewport(width, height);
    this.lib.call(Code.resize, this.records, this.handle);
    this.width = width;
    this.height = height;
  }

  // One frame: input {name, width, height, hardwareWidth, hardwareHeight}
  // into the framebuffer named hostFramebuffer (0: the canvas), which the
  // host binds with the viewport first, as hosts do.
  process(input, hostFramebuffer = 0) {
    const gl = this.lib.gl;
    gl.bindFramebuffer(gl.FRAMEBUFFER, hostFramebuffer ? this.lib.GL.framebuffers[hostFramebuffer] : null);
    gl.viewport(0, 0, this.width, this.height);
    // FFGLTextureStruct (20 bytes) at +48, its pointer at +68,
    // ProcessOpenGLStruct, 32-bit: count, inputs*, HostFBO (12 bytes) at +72.
    const h = this.lib.heap32, t = (this.records + 48) >> 2;
    h[t] = input.width; h[t + 1] = input.height;
    h[t + 2] = input.hardwareWidth || input.width; h[t + 3] = input.hardwareHeight || input.height;
    h[t + 4] = input.name;
    h[(this.records + 68) >> 2] = this.records + 48;
    const p = (this.records + 72) >> 2;
    h[p] = 1; h[p + 1] = this.records + 68; h[p + 2] = hostFramebuffer;
    const answer = this.lib.call(Code.processOpenGL, this.records + 72, this.handle);
    for (const index of this.pendingReleases) this.setIndex(index, 0);
    this.pendingReleases = [];
    if (answer !== FF_SUCCESS) throw new HostError('the plugin failed to process the frame');
  }

  // Deinstantiate (code 19).
  release() {
    if (!this.handle) return;
    this.lib.call(Code.deinstantiateGL, 0, this.handle);
    this.handle = 0;
    this.lib.module._free(this.records);
  }
}
