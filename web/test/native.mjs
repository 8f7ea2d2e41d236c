// What the web tests and benchmarks share: the native tools of build/native
// (or of CBF_NATIVE_TOOLS), the CBF files the library's own tests decode,
// pictures drawn here, as BMP files for bmp2cbf, and Debian's Chromium.
import { execFileSync, spawnSync } from "node:child_process";
import { linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import puppeteer from "puppeteer-core";

export const root = fileURLToPath(new URL("../..", import.meta.url));
export const tools = process.env.CBF_NATIVE_TOOLS ?? join(root, "build/native/tools");
export const moduleUrl = new URL("../../build/web/module/cbfconv.js", import.meta.url);
export const pageUrl = pathToFileURL(join(root, "build/web/page/cbfconv.html")).href;

// Debian's Chromium, headless, with `language` as the browser's language
// and no flag that changes what a page opened from disk may do.
export function launch(language) {
  return puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: "new",
    args: [`--lang=${language}`, `--accept-lang=${language}`, ...(process.getuid?.() === 0 ? ["--no-sandbox"] : [])],
    env: { ...process.env, LANGUAGE: language },
  });
}

// The page in a new tab; every request it makes and every error it throws
// go into `requests`. `before(page)` runs before the page loads.
export async function openPage(browser, requests, before = async () => {}) {
  const page = await browser.newPage();
  page.on("request", (request) => requests.push(request.url()));
  page.on("pageerror", (error) => requests.push(`page error: ${error.message}`));
  await page.setViewport({ width: 1366, height: 768 });
  await before(page);
  await page.goto(pageUrl);
  return page;
}

// Drops `paths` (folders, files or both) on the drop zone as the desktop does.
export async function drop(page, ...paths) {
  const session = await page.createCDPSession();
  const box = await (await page.$("#drop")).boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"])
    await session.send("Input.dispatchDragEvent", { type, ...at, data });
}

// The list once it shows `count` rows, none of them waiting, in its order.
export async function listed(page, count, timeout = 60000) {
  await page.waitForFunction((n) => {
    const rows = [...document.querySelectorAll("#rows > [role=row]")];
    return rows.length === n && rows.every((row) => !/waiting|待機中/.test(row.children[4].textContent));
  }, { timeout, polling: 200 }, count);
  return page.$$eval("#rows > [role=row]", (rows) => rows.map((row) => ({
    path: row.children[1].textContent, kind: row.children[2].textContent, size: row.children[3].textContent,
    result: row.children[4].textContent, thumbnail: row.children[0].querySelector("img")?.naturalWidth ?? 0,
  })));
}

export function tempDir(t) {
  const dir = mkdtempSync(join(tmpdir(), "cbfconv-web-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The seed pictures of the decoder's fuzz target (good, damaged and not
// CBF at all) and the samples.
export function libraryCases() {
  const corpus = join(root, "tests/fuzz/corpus/cbf");
  const samples = join(root, "samples");
  return [
    ...readdirSync(corpus).map((name) => join(corpus, name)),
    ...readdirSync(samples).filter((name) => name.endsWith(".cbf")).map((name) => join(samples, name)),
  ];
}

// The tools under a Japanese locale, with the build's catalogue; else in English.
const toolLanguage = (japanese) =>
  (japanese ? { LANG: "ja_JP.UTF-8", CBFCONV_LOCALEDIR: join(root, "build/native/locale") } : { LANG: "C.UTF-8" });
const toolEnvironment = (japanese) => ({
  ...Object.fromEntries(Object.entries(process.env).filter(([name]) => !/^(LC_|LANG$|LANGUAGE$)/.test(name))),
  ...toolLanguage(japanese),
});
// The words after a file's name on the last line a tool wrote about it.
const reasonOf = (tool, run, file) => run.stderr.trim().split("\n").pop().slice(`${tool}: ${file}: `.length);

// cbf2bmp on one file: { bmp } or { reason }, the words after its name
// (in Japanese when `japanese`).
export function nativeDecode(file, dir, png = false, japanese = false) {
  const run = spawnSync(join(tools, "cbf2bmp"), ["-q", ...(png ? ["--png"] : []), "-o", dir, file], {
    encoding: "utf8", env: toolEnvironment(japanese),
  });
  const out = join(dir, basename(file).replace(/\.[^.]*$/, "") + (png ? ".png" : ".bmp"));
  if (run.status === 0) return { bmp: readFileSync(out) };
  const reason = reasonOf("cbf2bmp", run, file);
  // cbf2bmp calls a file that ends before or inside the magic a picture cut
  // off; for the library, and so for the module, it is no CBF.
  const cut = reason === "empty file" || reason === "cut off inside its header";
  return { reason: cut ? "not a CBF picture" : reason };
}

// bmp2cbf on one file with `options`: the CBF file's bytes.
export function nativeEncode(file, dir, options = []) {
  execFileSync(join(tools, "bmp2cbf"), ["-q", ...options, "-o", dir, file]);
  return readFileSync(join(dir, basename(file).replace(/\.[^.]*$/, "") + ".cbf"));
}

// bmp2cbf on one file: { cbf } or { reason }, the words after its name
// (in Japanese when `japanese`).
export function nativeEncodeResult(file, dir, japanese = false) {
  const run = spawnSync(join(tools, "bmp2cbf"), ["-q", "-o", dir, file], { encoding: "utf8", env: toolEnvironment(japanese) });
  if (run.status === 0) return { cbf: readFileSync(join(dir, basename(file).replace(/\.[^.]*$/, "") + ".cbf")) };
  return { reason: reasonOf("bmp2cbf", run, file) };
}

// A 24-bit BMP file of top-down RGBA pixels.
export function bmpFile({ width, height, data }) {
  const stride = (width * 3 + 3) & ~3;
  const file = Buffer.alloc(54 + stride * height);
  file.write("BM", 0, "latin1");
  file.writeUInt32LE(file.length, 2);
  file.writeUInt32LE(54, 10);
  file.writeUInt32LE(40, 14);
  file.writeInt32LE(width, 18);
  file.writeInt32LE(height, 22);
  file.writeUInt16LE(1, 26);
  file.writeUInt16LE(24, 28);
  file.writeUInt32LE(stride * height, 34);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const src = (y * width + x) * 4;
      const dst = 54 + (height - 1 - y) * stride + x * 3;
      file[dst] = data[src + 2];
      file[dst + 1] = data[src + 1];
      file[dst + 2] = data[src];
    }
  }
  return file;
}

// The top-down RGBA pixels of a 24-bit bottom-up BMP file as cbf2bmp writes it.
export function bmpPixels(file) {
  const width = file.readInt32LE(18);
  const height = file.readInt32LE(22);
  const stride = (width * 3 + 3) & ~3;
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const src = 54 + (height - 1 - y) * stride + x * 3;
      const dst = (y * width + x) * 4;
      data.set([file[src + 2], file[src + 1], file[src], 255], dst);
    }
  }
  return { width, height, data };
}

// Pictures with long runs, smooth gradients and noise, alpha not 255 in
// places (the encoder drops it).
export function drawPicture(width, height, kind) {
  const data = new Uint8ClampedArray(width * height * 4);
  let seed = 12345;
  const noise = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 24);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const i = (y * width + x) * 4;
      if (kind === "flat") data.set(y < height / 2 ? [200, 30, 90, 255] : [10, 220, 40, 128], i);
      else if (kind === "noise") data.set([noise(), noise(), noise(), noise()], i);
      else data.set([(x * 7 + (noise() & 3)) & 255, (y * 5) & 255, (x + y) & 255, 255], i);
    }
  }
  return { width, height, data };
}

// In-page stand-ins for the browser's file pickers, which a headless
// browser cannot answer: a folder and a file that record what is written
// into window.written = { files: { path: writes }, aborted: [paths] }.
// Each write is kept as bytes when `keep` or when it is under 4 KB (a ZIP's
// headers), otherwise as its size and a 32-bit hash (hashOf below), so that
// thousands of pictures cost the test little memory. window.pickers.answer
// is what a picker does: "pick", "cancel" (the user closes it) or "full"
// (writes fail with QuotaExceededError past window.pickers.fullAfter bytes).
export async function fakePickers(page, { keep = true } = {}) {
  await page.evaluateOnNewDocument((keep) => {
    const written = (window.written = { files: {}, aborted: [], bytes: 0 });
    window.pickers = { answer: "pick", fullAfter: 0 };
    const hash = (bytes) => {
      let h = 0x811c9dc5;
      const words = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.length >> 2);
      for (let i = 0; i < words.length; ++i) h = Math.imul(h ^ words[i], 16777619);
      for (let i = words.length * 4; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 16777619);
      return h >>> 0;
    };
    const fileHandle = (path) => ({
      kind: "file", name: path.split("/").pop(),
      getFile: async () => new File([], path.split("/").pop()),
      async createWritable() {
        const writes = [];
        return {
          async write(data) {
            const bytes = data instanceof Blob ? new Uint8Array(await data.arrayBuffer())
              : new Uint8Array(data.buffer ?? data, data.byteOffset ?? 0, data.byteLength);
            if (window.pickers.answer === "full" && written.bytes + bytes.length > window.pickers.fullAfter)
              throw new DOMException("The disk is full.", "QuotaExceededError");
            written.bytes += bytes.length;
            // Copied when kept: the page may reuse its buffers.
            writes.push(keep || bytes.length < 4096 ? { bytes: Array.from(bytes) } : { size: bytes.length, hash: hash(bytes) });
          },
          async close() { written.files[path] = writes; },
          async abort() { written.aborted.push(path); },
        };
      },
    });
    const folderHandle = (path, name) => ({
      kind: "directory", name,
      async getDirectoryHandle(child) { return folderHandle(`${path}${child}/`, child); },
      async getFileHandle(child) { return fileHandle(path + child); },
    });
    const pick = (handle) => async () => {
      if (window.pickers.answer === "cancel") throw new DOMException("The user aborted a request.", "AbortError");
      return handle;
    };
    window.showDirectoryPicker = pick(folderHandle("", "chosen"));
    window.showSaveFilePicker = (options) => pick(fileHandle(options?.suggestedName ?? "unnamed"))();
  }, keep);
}

// Every file the stand-ins closed: { path: writes }.
export const writtenFiles = (page) => page.evaluate(() => window.written.files);

// The same hash as fakePickers' of a file's bytes.
export function hashOf(bytes) {
  let h = 0x811c9dc5;
  const whole = bytes.length >> 2;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
  for (let i = 0; i < whole; ++i) h = Math.imul(h ^ view.getUint32(i * 4, true), 16777619);
  for (let i = whole * 4; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 16777619);
  return h >>> 0;
}

// The bytes of a recording whose writes were all kept.
export const joined = (writes) => Buffer.concat(writes.map((w) => Buffer.from(w.bytes)));

// The files of a ZIP from its recorded writes (kept bytes or hashes): each
// central record read with its ZIP64 values, checked against its local
// header, which must be one write followed by the file's data as one write.
// { name, size, crc, madeBy, flags, mode, data | hash }, in the archive's order.
export function zipEntries(writes) {
  const at = [];
  let offset = 0;
  for (const w of writes) {
    at.push(offset);
    offset += w.bytes ? w.bytes.length : w.size;
  }
  const byOffset = new Map(at.map((o, i) => [o, i]));
  const small = (i) => Buffer.from(writes[i].bytes);
  const last = small(writes.length - 1);
  if (last.readUInt32LE(0) !== 0x06054b50) throw new Error("no end of central directory");
  let count = last.readUInt16LE(10);
  let start = last.readUInt32LE(16);
  if (count === 0xffff || start === 0xffffffff) {
    const end64 = small(writes.length - 3);
    if (end64.readUInt32LE(0) !== 0x06064b50) throw new Error("no ZIP64 end record");
    count = Number(end64.readBigUInt64LE(32));
    start = Number(end64.readBigUInt64LE(48));
  }
  const entries = [];
  for (let i = byOffset.get(start), n = 0; n < count; ++n, ++i) {
    const c = small(i);
    if (c.readUInt32LE(0) !== 0x02014b50) throw new Error(`central record ${n} missing`);
    const nameLength = c.readUInt16LE(28);
    const extraLength = c.readUInt16LE(30);
    const name = c.subarray(46, 46 + nameLength).toString("utf8");
    let size = c.readUInt32LE(24);
    let local = c.readUInt32LE(42);
    const wide = [];
    for (let e = 46 + nameLength; e < 46 + nameLength + extraLength; e += 4 + c.readUInt16LE(e + 2)) {
      if (c.readUInt16LE(e) === 1)
        for (let v = e + 4; v < e + 4 + c.readUInt16LE(e + 2); v += 8) wide.push(Number(c.readBigUInt64LE(v)));
    }
    if (size === 0xffffffff) size = wide.splice(0, 2)[0];  // stored: both sizes alike
    if (local === 0xffffffff) local = wide.shift();
    const header = byOffset.get(local);
    if (header === undefined || small(header).readUInt32LE(0) !== 0x04034b50) throw new Error(`${name}: no local header`);
    if (small(header).subarray(30, 30 + nameLength).toString("utf8") !== name) throw new Error(`${name}: local name`);
    const data = writes[header + 1];
    if ((data.bytes ? data.bytes.length : data.size) !== size) throw new Error(`${name}: data size`);
    entries.push({
      name, size, crc: c.readUInt32LE(16), madeBy: c.readUInt16LE(4), flags: c.readUInt16LE(8),
      mode: c.readUInt32LE(38) >>> 16, ...(data.bytes ? { data: Buffer.from(data.bytes) } : { hash: data.hash }),
    });
  }
  return entries;
}

// The longest main-thread task of the page from its loading on, in
// milliseconds, as its PerformanceObserver saw it (tasks of 50 ms and more
// are reported; 0 when there was none).
export async function watchLongTasks(page) {
  await page.evaluateOnNewDocument(() => {
    window.longestTask = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longestTask = Math.max(window.longestTask, entry.duration);
    }).observe({ type: "longtask", buffered: true });
  });
}
export const longestTask = (page) => page.evaluate(() => Math.round(window.longestTask));

// A folder of `count` full-HD CBF files named picture-00000.cbf and on:
// hard links to the six pictures of make_batch (photo-like, flat and
// noise, CBF1 and CBF3), so that the disk holds six. { folder, sources }:
// sources[i] is the picture behind the i-th name.
export function fullHdFolder(dir, count) {
  const pictures = join(dir, "batch");
  mkdirSync(pictures, { recursive: true });
  execFileSync(join(root, "build/native/bench/make_batch"), [pictures, "6"]);
  const made = readdirSync(pictures).sort().map((name) => join(pictures, name));
  const folder = join(dir, "installation");
  mkdirSync(folder);
  const sources = [];
  for (let i = 0; i < count; ++i) {
    sources.push(made[i % made.length]);
    linkSync(sources[i], join(folder, `picture-${String(i).padStart(5, "0")}.cbf`));
  }
  return { folder, sources };
}
