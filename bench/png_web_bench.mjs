// Chromium's PNG encoder (OffscreenCanvas convertToBlob, as the page's
// worker uses it) against cbf2bmp's PNG writer in WebAssembly, one thread
// each, on the BMP files of build/png-bench/bmp (bench/png_corpus.py):
// bytes and seconds by kind, best of three encodes per picture, the
// pixels already in place (RGBA for the canvas, the DIB for the writer).
// Every file of the writer is compared with cbf2bmp's own (build/release) for the same
// picture, and the browser's files are read back by Pillow.
//   node bench/png_web_bench.mjs WASM [LEVEL]   (bench/png_web_bench.sh builds WASM)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch, root } from "../web/test/native.mjs";

const [wasmPath, levelArgument] = process.argv.slice(2);
const cbf2bmp = join(root, "build/release/tools/cbf2bmp");
const usage = execFileSync(cbf2bmp, ["--help"], { encoding: "utf8" });
const level = Number(levelArgument || /--png-level N[\s\S]*?\(default: (\d)\)/.exec(usage)[1]);
const corpus = join(root, "build/png-bench");
const kinds = ["photo", "few", "grey", "render", "flat", "gradient", "noise"];
const work = mkdtempSync(join(tmpdir(), "png-web-bench-"));

async function setUp(page) {
  await page.goto("about:blank");
  await page.evaluate((base64) => {
    const module = new WebAssembly.Module(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
    const imports = {};
    for (const { module: name, name: field } of WebAssembly.Module.imports(module)) {
      imports[name] ??= {};
      imports[name][field] = field === "emscripten_notify_memory_growth" ? () => {} : () => {
        throw new Error(`${name}.${field} called`);
      };
    }
    window.writer = new WebAssembly.Instance(module, imports).exports;
    window.writer._initialize?.();
  }, readFileSync(wasmPath).toString("base64"));
}

// { canvas: {seconds, bytes, sha}, writer: {...} } for one BMP file.
function measure(page, bmp) {
  return page.evaluate(async (base64, level) => {
    const file = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const view = new DataView(file.buffer);
    const offset = view.getUint32(10, true), width = view.getInt32(18, true), height = view.getInt32(22, true);
    const stride = (width * 3 + 3) & ~3;
    const dib = file.subarray(offset, offset + stride * height);
    const rgba = new Uint8ClampedArray(width * height * 4);
    for (let y = 0; y < height; ++y) {
      for (let x = 0, src = (height - 1 - y) * stride, dst = y * width * 4; x < width; ++x, src += 3, dst += 4) {
        rgba[dst] = dib[src + 2];
        rgba[dst + 1] = dib[src + 1];
        rgba[dst + 2] = dib[src];
        rgba[dst + 3] = 255;
      }
    }
    const base64Of = (bytes) => {
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    };
    const result = { canvas: { seconds: Infinity }, writer: { seconds: Infinity } };
    for (let i = 0; i < 3; ++i) {
      const start = performance.now();
      const canvas = new OffscreenCanvas(width, height);
      canvas.getContext("2d").putImageData(new ImageData(rgba, width, height), 0, 0);
      const blob = await canvas.convertToBlob({ type: "image/png" });
      const seconds = (performance.now() - start) / 1000;
      if (seconds < result.canvas.seconds) result.canvas = { seconds, bytes: blob.size };
      if (i === 0) {
        result.canvasFile = base64Of(new Uint8Array(await blob.arrayBuffer()));
      }
    }
    const w = window.writer;
    const bits = w.malloc(dib.length);
    new Uint8Array(w.memory.buffer, bits, dib.length).set(dib);
    const out = w.malloc(4);
    for (let i = 0; i < 3; ++i) {
      const start = performance.now();
      const bytes = w.png_encode(bits, width, height, level, out);
      const seconds = (performance.now() - start) / 1000;
      const at = new Uint32Array(w.memory.buffer, out, 1)[0];
      if (bytes === 0) throw new Error("png_encode failed");
      if (seconds < result.writer.seconds) result.writer = { seconds, bytes };
      if (i === 0) result.writerFile = base64Of(new Uint8Array(w.memory.buffer, at, bytes));
      w.free(at);
    }
    w.free(out);
    w.free(bits);
    return result;
  }, readFileSync(bmp).toString("base64"), level);
}

const browser = await launch("en-US");
try {
  const page = await browser.newPage();
  await setUp(page);
  const totals = {};
  let sameAsCbf2bmp = 0, canvasExact = 0, pictures = 0;
  for (const kind of kinds) {
    const folder = join(corpus, "bmp", kind);
    const names = readdirSync(folder).filter((name) => name.endsWith(".bmp")).sort();
    execFileSync(cbf2bmp, ["-q", "-j", "1", "--png-level", String(level), "-o", join(work, kind),
      ...names.map((name) => join(corpus, "cbf", kind, name.replace(/\.bmp$/, ".cbf")))]);
    const total = (totals[kind] = { pictures: names.length, canvas: [0, 0], writer: [0, 0] });
    for (const name of names) {
      const result = await measure(page, join(folder, name));
      total.canvas[0] += result.canvas.seconds;
      total.canvas[1] += result.canvas.bytes;
      total.writer[0] += result.writer.seconds;
      total.writer[1] += result.writer.bytes;
      const native = readFileSync(join(work, kind, name.replace(/\.bmp$/, ".png")));
      if (native.equals(Buffer.from(result.writerFile, "base64"))) ++sameAsCbf2bmp;
      const canvasFile = join(work, "canvas.png");
      writeFileSync(canvasFile, Buffer.from(result.canvasFile, "base64"));
      const same = execFileSync("/usr/bin/python3", ["-c", `
import sys
from PIL import Image
print(Image.open(sys.argv[1]).convert("RGB").tobytes() == Image.open(sys.argv[2]).convert("RGB").tobytes())
`, canvasFile, join(folder, name)], { encoding: "utf8" }).trim();
      if (same === "True") ++canvasExact;
      ++pictures;
      process.stderr.write(`${kind}/${name}\n`);
    }
  }
  const chromium = (await browser.version()).replace("HeadlessChrome", "Chromium");
  console.log(`# The page's PNG files: the encoder of ${chromium} against cbf2bmp's writer in WebAssembly (level ${level})\n`);
  console.log("Best of 3 encodes per picture, one thread each, headless; MB are 10^6 bytes; load average " +
    readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ") + ".\n");
  console.log("| kind | pictures | browser MB | browser s | writer MB | writer s | size (writer / browser) | time (writer / browser) |");
  console.log("|:--|--:|--:|--:|--:|--:|--:|--:|");
  const all = { pictures: 0, canvas: [0, 0], writer: [0, 0] };
  const row = (label, t) => console.log(`| ${label} | ${t.pictures} | ${(t.canvas[1] / 1e6).toFixed(2)} | ${t.canvas[0].toFixed(3)} | ` +
    `${(t.writer[1] / 1e6).toFixed(2)} | ${t.writer[0].toFixed(3)} | ${(t.writer[1] / t.canvas[1]).toFixed(3)} | ` +
    `${(t.writer[0] / t.canvas[0]).toFixed(3)} |`);
  for (const kind of kinds) {
    row(kind, totals[kind]);
    all.pictures += totals[kind].pictures;
    for (const side of ["canvas", "writer"]) for (const i of [0, 1]) all[side][i] += totals[kind][side][i];
  }
  row("all", all);
  console.log(`\n${sameAsCbf2bmp} of ${pictures} files from the writer in WebAssembly are cbf2bmp's bytes; ` +
    `Pillow read ${canvasExact} of ${pictures} of the browser's files with the BMP's pixels.`);
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
