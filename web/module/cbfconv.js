// cbfconv: CBF1 and CBF3 pictures in JavaScript, by the C++ library compiled
// to WebAssembly. Two builds of the library are inside this file (the
// build's bundler puts each .wasm file in as base64), so loading needs no
// fetch and no file access: the same code runs in browsers, workers, bundlers and
// Node 18 and later. The one with SIMD is taken where the engine has
// WebAssembly SIMD, the portable one elsewhere. It is compiled on the first
// call, synchronously; it is small enough for any browser's main thread.
// A caller whose runtime may not compile WebAssembly from bytes hands in a
// module it compiled from one of the package's .wasm files with init().

import simd128 from "cbfconv-simd128.wasm";
import portable from "cbfconv-portable.wasm";

const WASM = { simd128, portable };

// A module of one function that adds two v128 constants as i8x16: valid
// only where the engine has WebAssembly SIMD.
const SIMD_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, // "\0asm", version 1
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, // types: () -> v128
  0x03, 0x02, 0x01, 0x00, // functions: one of type 0
  0x0a, 0x2a, 0x01, 0x28, 0x00, // code: one body of 40 bytes, no locals
  0xfd, 0x0c, ...new Array(16).fill(0), // v128.const 0
  0xfd, 0x0c, ...new Array(16).fill(0), // v128.const 0
  0xfd, 0x6e, 0x0b, // i8x16.add, end
]);

/** A picture the library refused, or memory that could not be had. */
export class CbfError extends Error {
  constructor(code, message) {
    super(message);
    this.name = "CbfError";
    /** The library's result name, e.g. "ShortStream", "NotCbf", "OutOfMemory". */
    this.code = code;
  }
}

const OK = 0;
const OUT_OF_MEMORY = 1;
const VARIANTS = { auto: 0, CBF1: 1, CBF3: 3 };

let wasm = null;
let compiled = null;
let chosen = null;
// Where the fields of the block each call fills are: { size, header,
// thumbnail, block, blockSize } in bytes, as the module reports them
// (CbfconvAnswer in cbfconv_wasm.cpp).
let answer = null;

// WebAssembly memory grows and never shrinks: after a call that left the
// instance holding more than this, the instance is dropped with its memory,
// and the next call makes a fresh one from the module compiled once.
const KEPT_MEMORY_BYTES = 64 * 1024 * 1024;

/**
 * The build this module runs: the one handed to init(), else, chosen on
 * first use, "simd128" where the engine validates WebAssembly SIMD,
 * "portable" elsewhere.
 */
export function codePath() {
  if (chosen === null) chosen = WebAssembly.validate(SIMD_PROBE) ? "simd128" : "portable";
  return chosen;
}

/**
 * Runs every later call on `module`, a WebAssembly.Module compiled from
 * cbfconv-simd128.wasm or cbfconv-portable.wasm, instead of compiling the
 * build inside this file: for runtimes that may not compile WebAssembly
 * from bytes. Throws a TypeError for anything else.
 */
export function init(module) {
  if (!(module instanceof WebAssembly.Module)) throw new TypeError("cbfconv: init takes a WebAssembly.Module");
  const names = new Set(WebAssembly.Module.exports(module).map((entry) => entry.name));
  if (!["memory", "cbfconv_build", "cbfconv_answer_layout"].every((name) => names.has(name)))
    throw new TypeError("cbfconv: init takes a module of cbfconv-simd128.wasm or cbfconv-portable.wasm");
  const made = instantiate(module);
  compiled = module;
  wasm = made;
  chosen = cString(made, made.cbfconv_build());
}

function instantiate(module) {
  const imports = {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      proc_exit(status) {
        throw new Error(`cbfconv: the WebAssembly module stopped (${status})`);
      },
    },
  };
  const made = new WebAssembly.Instance(module, imports).exports;
  made._initialize();
  const [size, header, thumbnail, block, blockSize] = new Uint32Array(made.memory.buffer, made.cbfconv_answer_layout(), 5);
  answer = { size, header, thumbnail, block, blockSize };
  return made;
}

function instance() {
  if (wasm === null) {
    if (compiled === null) {
      const binary = Uint8Array.from(atob(WASM[codePath()]), (c) => c.charCodeAt(0));
      compiled = new WebAssembly.Module(binary);
    }
    wasm = instantiate(compiled);
  }
  return wasm;
}

// Called once a call's results are out of the instance's memory.
function releaseLargeMemory(w) {
  if (w === wasm && w.memory.buffer.byteLength > KEPT_MEMORY_BYTES) wasm = null;
}

// Views are made after every call into the module: memory that grows
// leaves the old ones empty.
const bytesAt = (w, pointer, length) => new Uint8Array(w.memory.buffer, pointer, length);
const wordsAt = (w, pointer, count) => new Uint32Array(w.memory.buffer, pointer, count);

function cString(w, pointer) {
  const bytes = new Uint8Array(w.memory.buffer, pointer);
  return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
}

function errorFor(w, result) {
  return new CbfError(cString(w, w.cbfconv_result_name(result)), cString(w, w.cbfconv_result_text(result)));
}

function outOfMemory() {
  const w = instance();
  return errorFor(w, OUT_OF_MEMORY);
}

// A file's bytes as a Uint8Array: one given, or a view of an ArrayBuffer.
function fileBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  throw new TypeError("cbfconv: the file's bytes must be a Uint8Array or an ArrayBuffer");
}

// Runs `body` with the file's bytes in the module's memory and a block for
// the module's answer. Frees everything, on any outcome.
function withFile(given, body) {
  const bytes = fileBytes(given);
  const w = instance();
  const scratch = w.malloc(answer.size);
  const file = w.malloc(Math.max(bytes.length, 1));
  if (scratch === 0 || file === 0) {
    w.free(scratch);
    w.free(file);
    const error = outOfMemory();
    releaseLargeMemory(w);
    throw error;
  }
  try {
    bytesAt(w, file, bytes.length).set(bytes);
    return body(w, file, bytes.length, scratch);
  } finally {
    w.free(file);
    w.free(scratch);
    releaseLargeMemory(w);
  }
}

function description(w, scratch) {
  const [variant, width, height, aux1, aux2] = wordsAt(w, scratch + answer.header, 5);
  return { variant: variant === 1 ? "CBF1" : "CBF3", width, height, aux1, aux2 };
}

// Copies the block the answer at `scratch` hands out of the module's memory
// into `Type`, then frees it.
function takeBlock(w, scratch, Type) {
  const pointer = wordsAt(w, scratch + answer.block, 1)[0];
  const length = wordsAt(w, scratch + answer.blockSize, 1)[0];
  try {
    const out = new Type(length);
    out.set(bytesAt(w, pointer, length));
    return out;
  } catch (error) {
    if (error instanceof RangeError) throw outOfMemory();
    throw error;
  } finally {
    w.free(pointer);
  }
}

/** Reads a CBF file's header: { variant, width, height, aux1, aux2 }. */
export function probe(bytes) {
  return withFile(bytes, (w, file, length, scratch) => {
    const result = w.cbfconv_probe(file, length, scratch);
    if (result !== OK) throw errorFor(w, result);
    return description(w, scratch);
  });
}

/** Decodes a CBF file into RGBA rows, top-down, alpha 255 (ImageData's layout). */
export function decode(bytes) {
  return withFile(bytes, (w, file, length, scratch) => {
    const result = w.cbfconv_decode_rgba(file, length, scratch);
    if (result !== OK) throw errorFor(w, result);
    const picture = description(w, scratch);
    picture.data = takeBlock(w, scratch, Uint8ClampedArray);
    return picture;
  });
}

/**
 * Decodes a CBF file into a small picture for a list: no larger than
 * `maxSide` on either side (the whole picture when it is smaller), each
 * pixel the average of those it covers. { variant, width, height, aux1,
 * aux2, thumbnail: { width, height, data } }; the full-size pixels never
 * leave the WebAssembly module.
 */
export function thumbnail(bytes, maxSide) {
  if (!Number.isInteger(maxSide) || maxSide < 1) throw new TypeError("cbfconv: maxSide must be a positive integer");
  return withFile(bytes, (w, file, length, scratch) => {
    const result = w.cbfconv_thumbnail(file, length, Math.min(maxSide, 0xffffffff), scratch);
    if (result !== OK) throw errorFor(w, result);
    const picture = description(w, scratch);
    const [width, height] = wordsAt(w, scratch + answer.thumbnail, 2);
    picture.thumbnail = { width, height, data: takeBlock(w, scratch, Uint8ClampedArray) };
    return picture;
  });
}

/** Decodes a CBF file into the bytes of a 24-bit BMP file, as cbf2bmp writes it. */
export function toBmp(bytes) {
  return withFile(bytes, (w, file, length, scratch) => {
    const result = w.cbfconv_decode_bmp(file, length, scratch);
    if (result !== OK) throw errorFor(w, result);
    return takeBlock(w, scratch, Uint8Array);
  });
}

/**
 * Encodes RGBA pixels (top-down rows; alpha is dropped, colours kept) into
 * the bytes of a CBF file, the same bytes bmp2cbf writes for those pixels.
 * variant "auto" (the default) keeps the smaller of the two.
 */
export function encode(picture, options = {}) {
  const { width, height, data } = picture;
  const { variant = "auto", aux1 = 0, aux2 = 0 } = options;
  if (typeof variant !== "string" || !Object.hasOwn(VARIANTS, variant)) throw new TypeError(`cbfconv: variant must be "CBF1", "CBF3" or "auto", not ${variant}`);
  for (const [name, value] of Object.entries({ width, height, aux1, aux2 })) {
    if (!Number.isInteger(value) || value < 0 || value > 0xffffffff)
      throw new TypeError(`cbfconv: ${name} must be an integer from 0 to 4294967295`);
  }
  if (!(data instanceof Uint8Array || data instanceof Uint8ClampedArray) || data.length !== width * height * 4)
    throw new TypeError(`cbfconv: data must hold width*height*4 = ${width * height * 4} bytes of RGBA`);
  const w = instance();
  const scratch = w.malloc(answer.size);
  const pixels = w.malloc(Math.max(data.length, 1));
  try {
    if (scratch === 0 || pixels === 0) throw outOfMemory();
    bytesAt(w, pixels, data.length).set(data);
    const result = w.cbfconv_encode(pixels, width, height, VARIANTS[variant], aux1, aux2, scratch);
    if (result !== OK) throw errorFor(w, result);
    return takeBlock(w, scratch, Uint8Array);
  } finally {
    w.free(pixels);
    w.free(scratch);
    releaseLargeMemory(w);
  }
}
