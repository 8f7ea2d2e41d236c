// The cbfconv module under Node against the native tools: the same pixels
// and the same reasons as cbf2bmp, the same bytes as bmp2cbf, from each of
// its two builds.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import test from "node:test";

import {
  bmpFile, bmpPixels, drawPicture, libraryCases, moduleUrl, nativeDecode, nativeEncode, root, tempDir,
} from "./native.mjs";

const { CbfError, codePath, decode, encode, probe, thumbnail, toBmp } = await import(moduleUrl);

// The library's words for each code, as the module reports them.
function failure(run) {
  try {
    run();
  } catch (error) {
    assert.equal(error.name, "CbfError", `${error}`);
    return error;
  }
  assert.fail("no CbfError thrown");
}

// A copy of the module of its own (a URL of its own) running `build`:
// "simd128" as this engine chooses, or "portable" as an engine without
// SIMD would, WebAssembly.validate refusing every module while it chooses.
async function moduleOf(build) {
  const module = await import(`${moduleUrl.href}?build=${build}`);
  const validate = WebAssembly.validate;
  if (build === "portable") WebAssembly.validate = () => false;
  try {
    module.codePath();
  } finally {
    WebAssembly.validate = validate;
  }
  assert.equal(module.codePath(), build);
  return module;
}

// Loaded before any test patches WebAssembly.validate.
const builds = [["simd128", await moduleOf("simd128")], ["portable", await moduleOf("portable")]];

// Whether binaryen's validator takes the WebAssembly with SIMD turned off.
function validWithoutSimd(binary, dir) {
  const file = join(dir, "check.wasm");
  writeFileSync(file, binary);
  return spawnSync("wasm-opt", ["--all-features", "--disable-simd", file, "-o", "/dev/null"]).status === 0;
}

test("the build each engine gets: SIMD where it validates, else the portable one, which holds no SIMD", async (t) => {
  const dir = tempDir(t);
  assert.equal(codePath(), "simd128");
  const sample = new Uint8Array(readFileSync(join(root, "samples/photo-cbf1.cbf")));
  // The binary each new copy compiles, with SIMD as the engine has it and
  // with WebAssembly.validate answering as an engine without SIMD.
  const compiled = [];
  const { Module, validate } = WebAssembly;
  WebAssembly.Module = function (binary) {
    compiled.push(binary);
    return new Module(binary);
  };
  try {
    for (const [copy, answer] of [["with-simd", validate], ["without-simd", () => false]]) {
      WebAssembly.validate = answer;
      const { codePath, probe } = await import(`${moduleUrl.href}?${copy}`);
      assert.equal(probe(sample).width, 96, copy);
      assert.equal(codePath(), copy === "with-simd" ? "simd128" : "portable");
    }
  } finally {
    WebAssembly.Module = Module;
    WebAssembly.validate = validate;
  }
  const built = (name) => readFileSync(join(root, `build/web/cbfconv-${name}.wasm`));
  assert.deepEqual(compiled.map((binary) => Buffer.from(binary)), [built("simd128"), built("portable")]);
  assert.ok(validWithoutSimd(built("portable"), dir));
  assert.ok(!validWithoutSimd(built("simd128"), dir));
  assert.ok(failure(() => decode(new Uint8Array(4))) instanceof CbfError);
});

test("init(module): a module the caller compiled runs every call, also after a large picture dropped its instance", async () => {
  const sample = new Uint8Array(readFileSync(join(root, "samples/photo-cbf1.cbf")));
  const expected = decode(sample);
  const { Module } = WebAssembly;
  for (const build of ["portable", "simd128"]) {
    const copy = await import(`${moduleUrl.href}?init=${build}`);
    const module = new Module(readFileSync(join(root, `build/web/cbfconv-${build}.wasm`)));
    let compiledFromBytes = 0;
    WebAssembly.Module = new Proxy(Module, {
      construct(target, args) {
        ++compiledFromBytes;
        return new target(...args);
      },
    });
    try {
      copy.init(module);
      assert.equal(copy.codePath(), build);
      assert.deepEqual(copy.decode(sample), expected, build);
      // 64 MiB of RGBA leaves the instance larger than the module keeps.
      const side = 4096;
      const large = copy.encode({ width: side, height: side, data: new Uint8Array(side * side * 4) }, { variant: "CBF3" });
      assert.equal(copy.probe(large).width, side);
      assert.ok(Buffer.from(copy.toBmp(sample)).equals(Buffer.from(toBmp(sample))), build);
    } finally {
      WebAssembly.Module = Module;
    }
    assert.equal(compiledFromBytes, 0, build);
  }
  const copy = await import(`${moduleUrl.href}?init=refused`);
  const notOurs = new Module(new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]));
  for (const wrong of [readFileSync(join(root, "build/web/cbfconv-portable.wasm")), notOurs, undefined]) {
    assert.throws(() => copy.init(wrong), TypeError);
  }
  assert.deepEqual(copy.decode(sample), expected);
});

for (const [build, { decode, encode, probe, thumbnail, toBmp }] of builds) {
  test(`${build}: every picture the library's tests decode: cbf2bmp's pixels, or its reason`, (t) => {
    const dir = tempDir(t);
    let good = 0;
    let bad = 0;
    for (const file of libraryCases()) {
      const bytes = new Uint8Array(readFileSync(file));
      const native = nativeDecode(file, dir);
      const name = basename(file);
      if (native.bmp) {
        ++good;
        const picture = decode(bytes);
        const expected = bmpPixels(native.bmp);
        assert.equal(picture.width, expected.width, name);
        assert.equal(picture.height, expected.height, name);
        assert.deepEqual(picture.data, expected.data, name);
        assert.ok(Buffer.from(toBmp(bytes)).equals(native.bmp), `${name}: BMP bytes`);
        assert.equal(probe(bytes).variant, picture.variant, name);
      } else {
        ++bad;
        for (const run of [decode, toBmp]) {
          const error = failure(() => run(bytes));
          assert.equal(error.message, native.reason, name);
          assert.match(error.code, /^[A-Z][A-Za-z]+$/, name);
        }
      }
    }
    t.diagnostic(`${good} decoded, ${bad} refused alike`);
    assert.ok(good >= 10 && bad >= 10);
  });

  test(`${build}: thumbnails: averages of cbf2bmp's pixels, whole pictures when small, none for no pixels`, (t) => {
    const dir = tempDir(t);
    const file = join(dir, "photo.bmp");
    const picture = drawPicture(64, 48, "noise");
    writeFileSync(file, bmpFile(picture));
    const cbf = join(dir, "photo.cbf");
    writeFileSync(cbf, nativeEncode(file, dir));
    const full = bmpPixels(nativeDecode(cbf, dir).bmp);
    const bytes = new Uint8Array(readFileSync(cbf));
    // Half size: each pixel the rounded mean of a 2 x 2 block.
    const half = thumbnail(bytes, 32);
    assert.deepEqual([half.width, half.height, half.thumbnail.width, half.thumbnail.height], [64, 48, 32, 24]);
    const expected = new Uint8ClampedArray(32 * 24 * 4);
    for (let y = 0; y < 24; ++y) {
      for (let x = 0; x < 32; ++x) {
        for (let c = 0; c < 4; ++c) {
          const at = (dx, dy) => full.data[((2 * y + dy) * 64 + 2 * x + dx) * 4 + c];
          expected[(y * 32 + x) * 4 + c] = Math.floor((at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) / 4);
        }
      }
    }
    assert.deepEqual(half.thumbnail.data, expected);
    assert.deepEqual(thumbnail(bytes, 64).thumbnail.data, full.data);
    assert.deepEqual([thumbnail(bytes, 5).thumbnail.width, thumbnail(bytes, 5).thumbnail.height], [5, 4]);
    const corpus = libraryCases().filter((f) => f.includes("corpus"));
    const empty = new Uint8Array(readFileSync(corpus.find((f) => basename(f) === "cbf3-empty-picture.cbf")));
    assert.deepEqual(thumbnail(empty, 96).thumbnail, { width: 0, height: 0, data: new Uint8ClampedArray(0) });
    const short = new Uint8Array(readFileSync(corpus.find((f) => basename(f) === "short-stream.cbf")));
    assert.equal(failure(() => thumbnail(short, 96)).code, "ShortStream");
  });

  test(`${build}: full-HD photo-like, flat and noise pictures of both variants: cbf2bmp's BMP files`, (t) => {
    const dir = tempDir(t);
    execFileSync(join(root, "build/native/bench/make_batch"), [dir, "6"]);
    for (const name of readdirSync(dir).filter((n) => n.endsWith(".cbf"))) {
      const bytes = new Uint8Array(readFileSync(join(dir, name)));
      assert.ok(Buffer.from(toBmp(bytes)).equals(nativeDecode(join(dir, name), dir).bmp), name);
    }
  });

  test(`${build}: the codes are the library's result names`, () => {
    const cases = [
      ["not-cbf-two-bytes.cbf", "NotCbf"],
      ["short-header-magic-only.cbf", "ShortHeader"],
      ["short-stream.cbf", "ShortStream"],
      ["size-overflow-width-times-height.cbf", "SizeOverflow"],
      ["cbf1-width-not-multiple-of-8.cbf", "NotBlockAligned"],
      ["truncated-reference-cbf3.cbf", "TruncatedReference"],
      ["too-much-data-runs-cbf3.cbf", "TooMuchData"],
      ["too-little-data-cbf1.cbf", "TooLittleData"],
      ["partial-run-record.cbf", "PartialRunRecord"],
    ];
    const corpus = libraryCases().filter((file) => file.includes("corpus"));
    for (const [name, code] of cases) {
      const bytes = new Uint8Array(readFileSync(corpus.find((file) => basename(file) === name)));
      assert.equal(failure(() => decode(bytes)).code, code, name);
    }
    assert.equal(failure(() => probe(new Uint8Array([0x43, 0x42, 0x46, 0x33, 1, 0]))).code, "ShortHeader");
  });

  test(`${build}: pictures larger than the memory there is: OutOfMemory, and the module still works`, () => {
    // 30000 x 30000 CBF3 whose header passes every check: 2.7 GB of rows do
    // not fit into 32-bit WebAssembly's memory.
    const header = new DataView(new ArrayBuffer(28));
    const packed = 4 << 20;
    [0x33464243, 30000, 30000, 0, 0, packed, 16 << 20].forEach((v, i) => header.setUint32(i * 4, v, true));
    const file = new Uint8Array(28 + packed);
    file.set(new Uint8Array(header.buffer));
    assert.deepEqual({ ...probe(file) }, { variant: "CBF3", width: 30000, height: 30000, aux1: 0, aux2: 0 });
    assert.equal(failure(() => decode(file)).code, "OutOfMemory");
    // 16384 x 16384 to encode: its 1 GiB of RGBA fits, the rows and the
    // encoder's buffers beside it do not.
    const side = 16384;
    assert.equal(failure(() => encode({ width: side, height: side, data: new Uint8Array(side * side * 4) })).code, "OutOfMemory");
    assert.equal(decode(new Uint8Array(encode(drawPicture(8, 8, "photo")))).width, 8);
  });

  test(`${build}: encode gives bmp2cbf's bytes for each variant choice and the aux fields`, (t) => {
    const dir = tempDir(t);
    const like = join(dir, "like.cbf");
    writeFileSync(like, encode(drawPicture(8, 8, "flat"), { aux1: 0x12345678, aux2: 0xfedcba98 }));
    const pictures = [
      ["photo", 64, 48], ["noise", 40, 24], ["flat", 32, 16], ["photo", 17, 9], ["flat", 1, 1],
    ];
    const choices = [
      [{}, []],
      [{ variant: "CBF1" }, ["--cbf1"]],
      [{ variant: "CBF3" }, ["--cbf3"]],
      [{ aux1: 0x12345678, aux2: 0xfedcba98 }, ["--like", like]],
    ];
    for (const [kind, width, height] of pictures) {
      const picture = drawPicture(width, height, kind);
      const bmp = join(dir, `${kind}-${width}x${height}.bmp`);
      writeFileSync(bmp, bmpFile(picture));
      for (const [options, flags] of choices) {
        if (options.variant === "CBF1" && (width % 8 || height % 8)) continue;
        const ours = encode(picture, options);
        const theirs = nativeEncode(bmp, dir, flags);
        assert.ok(Buffer.from(ours).equals(theirs), `${basename(bmp)} ${flags.join(" ")}`);
        // The alpha was dropped; the colours come back.
        const back = decode(ours);
        assert.deepEqual(back.data, bmpPixels(bmpFile(picture)).data);
        assert.equal(back.aux1, options.aux1 ?? 0);
      }
    }
  });
}

test("encode refuses what cannot be a CBF file", () => {
  assert.equal(failure(() => encode(drawPicture(12, 8, "flat"), { variant: "CBF1" })).code, "NotBlockAligned");
  assert.throws(() => encode({ width: 2, height: 2, data: new Uint8Array(15) }), TypeError);
  assert.throws(() => encode(drawPicture(8, 8, "flat"), { variant: "CBF2" }), TypeError);
  assert.throws(() => encode(drawPicture(8, 8, "flat"), { aux1: -1 }), TypeError);
  assert.throws(() => encode(drawPicture(8, 8, "flat"), { variant: "toString" }), TypeError);
  assert.throws(() => decode([1, 2, 3]), TypeError);
});

test("a file's bytes as an ArrayBuffer or as a view into a larger one: the same answers", () => {
  const file = readFileSync(join(root, "samples/photo-cbf1.cbf"));
  const expected = decode(new Uint8Array(file));
  const inside = new Uint8Array(file.length + 10);
  inside.set(file, 5);
  for (const bytes of [new Uint8Array(file).buffer, inside.subarray(5, 5 + file.length)]) {
    assert.deepEqual(decode(bytes), expected);
    assert.deepEqual(toBmp(bytes), toBmp(new Uint8Array(file)));
    assert.deepEqual(probe(bytes).width, expected.width);
    assert.deepEqual(thumbnail(bytes, 8).thumbnail.width, 8);
  }
  assert.equal(failure(() => decode(new ArrayBuffer(3))).code, "NotCbf");
});

// WebAssembly memory never shrinks: the module drops an instance that a
// large picture grew, so a process that decoded one gives the memory back.
test("after an 8000 x 8000 picture is released, the process's memory is back near where it was", () => {
  const script = `
    const { decode, encode } = await import(${JSON.stringify(moduleUrl.href)});
    const settle = async () => { for (let i = 0; i < 4; ++i) { gc(); await new Promise((r) => setTimeout(r, 20)); } };
    const rss = () => process.memoryUsage().rss;
    decode(encode({ width: 8, height: 8, data: new Uint8Array(256) }));
    await settle();
    const before = rss();
    (() => {
      const side = 8000, data = new Uint8Array(side * side * 4);
      decode(encode({ width: side, height: side, data }, { variant: "CBF3" }));
    })();
    await settle();
    const after = rss();
    decode(encode({ width: 8, height: 8, data: new Uint8Array(256) }));
    console.log(JSON.stringify({ before, after }));`;
  const run = spawnSync(process.execPath, ["--expose-gc", "--input-type=module", "-e", script], { encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  const { before, after } = JSON.parse(run.stdout);
  // The picture alone is 256 MB of RGBA; the instance that held it, more.
  assert.ok(after - before < 96 * 1024 * 1024, `${before} -> ${after} bytes`);
});
