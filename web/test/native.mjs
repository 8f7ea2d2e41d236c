// What the web tests and benchmarks share: the native tools of build/native
// (or of CBF_NATIVE_TOOLS), the CBF files the library's own tests decode,
// pictures drawn here, as BMP files for bmp2cbf, and Debian's Chromium.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import puppeteer from "puppeteer-core";

export const root = fileURLToPath(new URL("../..", import.meta.url));
export const tools = process.env.CBF_NATIVE_TOOLS ?? join(root, "build/native/tools");
export const moduleUrl = new URL("../../build/web/module/cbfconv.js", import.meta.url);
export const pageUrl = pathToFileURL(join(root, "build/web/page/cbfconv.html")).href;

// Debian's Chromium, headless, with `language` as the browser's language;
// pages opened from disk may read files beside them.
export function launch(language) {
  return puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: "new",
    args: [`--lang=${language}`, `--accept-lang=${language}`, "--allow-file-access-from-files",
      ...(process.getuid?.() === 0 ? ["--no-sandbox"] : [])],
    env: { ...process.env, LANGUAGE: language },
  });
}

// The page in a new tab; every request it makes and every error it throws
// go into `requests`.
export async function openPage(browser, requests) {
  const page = await browser.newPage();
  page.on("request", (request) => requests.push(request.url()));
  page.on("pageerror", (error) => requests.push(`page error: ${error.message}`));
  await page.setViewport({ width: 1100, height: 900 });
  await page.goto(pageUrl);
  return page;
}

// Drops `folder` on the drop zone as the desktop does.
export async function dropFolder(page, folder) {
  const session = await page.createCDPSession();
  const box = await (await page.$("#drop")).boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const data = { items: [], files: [folder], dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"])
    await session.send("Input.dispatchDragEvent", { type, ...at, data });
}

// The list once it shows `count` rows, none of them waiting.
export async function listed(page, count, timeout = 60000) {
  await page.waitForFunction((n) => {
    const rows = [...document.querySelectorAll("#list tbody tr")];
    return rows.length === n && rows.every((row) => !/waiting|待機中/.test(row.cells[4].textContent));
  }, { timeout }, count);
  return page.$$eval("#list tbody tr", (rows) => rows.map((row) => ({
    path: row.cells[1].textContent, kind: row.cells[2].textContent, result: row.cells[4].textContent,
    thumbnail: row.cells[0].querySelector("img")?.naturalWidth ?? 0,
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

// cbf2bmp on one file: { bmp } or { reason }, the words after its name.
export function nativeDecode(file, dir, png = false) {
  const run = spawnSync(join(tools, "cbf2bmp"), ["-q", ...(png ? ["--png"] : []), "-o", dir, file], {
    encoding: "utf8",
  });
  const out = join(dir, basename(file).replace(/\.[^.]*$/, "") + (png ? ".png" : ".bmp"));
  if (run.status === 0) return { bmp: readFileSync(out) };
  const line = run.stderr.trim().split("\n").pop();
  const reason = line.slice(`cbf2bmp: ${file}: `.length);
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
