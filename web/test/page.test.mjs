// The page in headless Chromium, opened from disk with no flags: folders
// and files dropped on it, its list, what it saves against cbf2bmp --png
// and bmp2cbf, saves canceled and failed, and every request it makes. The
// browser's pickers, which no one answers in a headless browser, are
// stand-ins that record what is written (fakePickers).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { basename, join } from "node:path";
import test from "node:test";
import { crc32, deflateSync } from "node:zlib";

import {
  bmpFile, drawPicture, drop, fakePickers, fullHdFolder, joined, launch, libraryCases, listed, longestTask, nativeDecode,
  nativeEncode, nativeEncodeResult, openPage, pageUrl, root, tempDir, watchLongTasks, writtenFiles, zipEntries,
} from "./native.mjs";

const shots = join(root, "build/web/screenshots");
mkdirSync(shots, { recursive: true });
// What the page asked for beyond itself and its blob URLs, and the errors it threw.
const outside = (requests) => requests.filter((url) => url !== pageUrl && !url.startsWith("blob:"));


// PNG files as an editor may write them: gamma, a colour profile and alpha
// that a colour-managed decoder would apply, a palette, 16-bit samples.
// Made by Pillow; the chunks are added by hand where Pillow has no option.
function writePngs(dir) {
  execFileSync("/usr/bin/python3", ["-c", `
import sys, zlib, struct
from PIL import Image
d = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def with_chunks(path, chunks):
    data = open(path, "rb").read()
    open(path, "wb").write(data[:33] + b"".join(chunk(k, v) for k, v in chunks) + data[33:])
rgba = Image.new("RGBA", (24, 16))
rgba.putdata([((x * 11) % 256, (y * 17) % 256, (x * y) % 256, (x * 23 + y * 5) % 256) for y in range(16) for x in range(24)])
rgba.save(d + "/alpha.png")
Image.new("RGB", (16, 8), (200, 100, 50)).save(d + "/gamma.png")
with_chunks(d + "/gamma.png", [(b"gAMA", struct.pack(">I", 100000)), (b"cHRM", struct.pack(">8I", *[31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000]))])
Image.new("RGB", (8, 8), (10, 250, 128)).save(d + "/profile.png")
with_chunks(d + "/profile.png", [(b"iCCP", b"p\\x00\\x00" + zlib.compress(b"\\x00" * 128))])
p = Image.new("P", (13, 5)); p.putpalette([i * 3 % 256 for i in range(768)]); p.putdata([i % 200 for i in range(65)]); p.save(d + "/palette.png")
# 16-bit pictures of random samples (so that many round differently from
# their high byte), every filter type in turn, interlaced and not.
import random
def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c
def png16(path, width, height, colour_type, interlaced):
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour_type]
    rnd = random.Random(width * height)
    px = [[[rnd.randrange(65536) for _ in range(channels)] for x in range(width)] for y in range(height)]
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)] if interlaced else [(0, 0, 1, 1)]
    raw, n, bpp = bytearray(), 0, 2 * channels
    for x0, y0, dx, dy in passes:
        cols = range(x0, width, dx)
        if not cols: continue
        prior = bytes(len(cols) * bpp)
        for y in range(y0, height, dy):
            line = b"".join(struct.pack(">%dH" % channels, *px[y][x]) for x in cols)
            f, n = n % 5, n + 1
            def pred(i):
                a = line[i - bpp] if i >= bpp else 0
                c = prior[i - bpp] if i >= bpp else 0
                return [0, a, prior[i], (a + prior[i]) // 2, paeth(a, prior[i], c)][f]
            raw += bytes([f]) + bytes((line[i] - pred(i)) & 255 for i in range(len(line)))
            prior = line
    ihdr = struct.pack(">IIBBBBB", width, height, 16, colour_type, 0, 0, int(interlaced))
    open(path, "wb").write(bytes([137, 80, 78, 71, 13, 10, 26, 10]) + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b""))
png16(d + "/deep-rgb.png", 33, 21, 2, False)
png16(d + "/deep-rgba-interlaced.png", 19, 13, 6, True)
png16(d + "/deep-grey-interlaced.png", 10, 11, 0, True)
png16(d + "/deep-grey-alpha.png", 9, 5, 4, False)
`, dir]);
}

// A folder with subfolders: samples, damaged pictures, other files, PNG
// and BMP pictures to become CBF files (two of them with the same stem, so
// that their CBF files' names meet), names that sort by their numbers, and
// a Japanese folder and name.
function makeFolder(dir) {
  const top = join(dir, "pictures");
  const sub = join(top, "more");
  mkdirSync(sub, { recursive: true });
  mkdirSync(join(top, "写真"));
  const cases = libraryCases();
  const sample = (name) => cases.find((f) => basename(f) === name);
  for (const name of ["photo-cbf1.cbf", "bands-cbf3.cbf", "checker-cbf1.cbf"]) copyFileSync(sample(name), join(top, name));
  copyFileSync(sample("gradient-cbf1.cbf"), join(top, "img-10.cbf"));
  copyFileSync(sample("gradient-cbf3.cbf"), join(top, "img-2.cbf"));
  copyFileSync(sample("flat-cbf3.cbf"), join(top, "写真", "風景.cbf"));
  for (const name of ["short-stream.cbf", "too-little-data-cbf1.cbf", "cbf3-encoded-31x9.cbf", "not-cbf-cbf2.cbf",
    "cbf3-empty-picture.cbf"])
    copyFileSync(sample(name), join(sub, name));
  writeFileSync(join(sub, "notes.txt"), "not a picture\n");
  writeFileSync(join(top, "drawn.bmp"), bmpFile(drawPicture(40, 24, "photo")));
  execFileSync("/usr/bin/python3", ["-c", `import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2])`, join(top, "drawn.bmp"), join(top, "drawn.png")]);
  writePngs(sub);
  return top;
}

// Files below `dir` with their paths from its parent, as the page names them.
function filesBelow(dir, prefix = basename(dir)) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory()
      ? filesBelow(join(dir, entry.name), `${prefix}/${entry.name}`)
      : [{ path: `${prefix}/${entry.name}`, file: join(dir, entry.name) }]);
}

const byPath = new Intl.Collator("en", { numeric: true });
const sortedPaths = (files) => files.map((f) => f.path).sort(byPath.compare);

// Pixels of two PNG files, or a PNG file and a BMP file, as Pillow reads them.
function samePixels(a, b) {
  return execFileSync("/usr/bin/python3", ["-c", `
import sys
from PIL import Image
print(Image.open(sys.argv[1]).convert("RGB").tobytes() == Image.open(sys.argv[2]).convert("RGB").tobytes())
`, a, b], { encoding: "utf8" }).trim() === "True";
}

const statusText = (page) => page.$eval("#progress-text", (e) => e.textContent);
// Waits for the status line to match `pattern`; a timeout names what it said instead.
const waitStatus = (page, pattern, timeout = 60000) =>
  page.waitForFunction((source) => new RegExp(source).test(document.getElementById("progress-text").textContent),
                       { timeout, polling: 100 }, pattern.source)
    .catch(async (error) => {
      throw new Error(`${error.message}: the status said “${await statusText(page).catch(() => "?")}”, not ${pattern}`);
    });

test("drops on the page opened from disk, with no browser flags: a folder, single files, both", { timeout: 120000 }, async (t) => {
  const dir = tempDir(t);
  const folder = makeFolder(dir);
  const single = [join(root, "samples/photo-cbf1.cbf"), join(folder, "more/alpha.png")];
  const browser = await launch("en-US");
  t.after(() => browser.close());
  const cases = [
    { paths: [folder], expected: sortedPaths(filesBelow(folder)) },
    { paths: single, expected: ["alpha.png", "photo-cbf1.cbf"] },
    { paths: [join(folder, "写真"), ...single], expected: ["alpha.png", "photo-cbf1.cbf", "写真/風景.cbf"] },
  ];
  for (const { paths, expected } of cases) {
    const requests = [];
    const page = await openPage(browser, requests);
    await drop(page, ...paths);
    const rows = await listed(page, expected.length);
    assert.deepEqual(rows.map((r) => r.path), expected, paths.join(" + "));
    assert.deepEqual(outside(requests), []);
    await page.close();
  }
});

test("a dropped folder: the list against cbf2bmp, saved into a folder and as a ZIP like the tools' files", { timeout: 180000 }, async (t) => {
  const dir = tempDir(t);
  const folder = makeFolder(dir);
  const files = filesBelow(folder);
  const requests = [];
  const browser = await launch("en-US");
  t.after(() => browser.close());
  const page = await openPage(browser, requests, fakePickers);
  await drop(page, folder);
  const rows = await listed(page, files.length);
  await page.screenshot({ path: join(shots, "page-en.png"), fullPage: true });

  const native = join(dir, "native");
  for (const { path, file } of files) {
    const row = rows.find((r) => r.path === path);
    if (/\.(png|bmp)$/.test(path)) {
      assert.equal(row.result, "becomes CBF", path);
      continue;
    }
    const expected = nativeDecode(file, native);
    if (expected.bmp) {
      assert.equal(row.result, "ready", path);
      assert.match(row.kind, /^CBF[13] · \d+ × \d+$/, path);
      assert.equal(row.thumbnail > 0, !row.kind.endsWith(" 0 × 0"), `${path}: thumbnail`);
    } else {
      assert.equal(row.result, expected.reason, path);
    }
  }

  // Into a folder: PNG for the CBF pictures, CBF for the others, in
  // subfolders as dropped; names that meet get " (2)" in the list's order.
  await page.click("#save-folder");
  await waitStatus(page, /saved in the folder/);
  const inFolder = await writtenFiles(page);
  const empty = files.find((f) => f.path.endsWith("cbf3-empty-picture.cbf"));
  const unreadable = rows.filter((r) => r.result !== "ready" && r.result !== "becomes CBF").length;
  assert.equal(await statusText(page), `${Object.keys(inFolder).length} files saved in the folder “chosen”. ` +
    `${unreadable + 1} files left out: the list says why.`);
  const expectedNames = [];
  for (const { path } of rows) {
    const file = files.find((f) => f.path === path).file;
    const stem = path.replace(/\.[^.]*$/, "");
    if (/\.(png|bmp)$/.test(path)) {
      const name = path === "pictures/drawn.png" ? "pictures/drawn (2).cbf" : `${stem}.cbf`;
      assert.ok(joined(inFolder[name]).equals(nativeEncode(file, join(dir, "bmp2cbf"))), `${path}: CBF bytes as bmp2cbf's`);
      expectedNames.push(name);
    } else if (nativeDecode(file, join(dir, "png"), true).bmp) {
      const saved = join(dir, "saved.png");
      writeFileSync(saved, joined(inFolder[`${stem}.png`]));
      assert.ok(samePixels(saved, join(dir, "png", `${basename(stem)}.png`)), path);
      expectedNames.push(`${stem}.png`);
    }
  }
  assert.deepEqual(Object.keys(inFolder).sort(), [...expectedNames].sort());
  // What could not be saved says why in the list, as cbf2bmp --png does.
  const emptyRow = (await listed(page, files.length)).find((row) => row.path === empty.path);
  assert.equal(emptyRow.result, nativeDecode(empty.file, join(dir, "png"), true).reason);

  // As a ZIP: the same files in the list's order, made on Unix, names in
  // UTF-8 as Debian's unzip reads them.
  await page.click("#save-zip");
  await waitStatus(page, /saved in “cbf-pictures.zip”/);
  const zipWrites = (await writtenFiles(page))["cbf-pictures.zip"];
  const entries = zipEntries(zipWrites);
  assert.deepEqual(entries.map((e) => e.name), expectedNames);
  for (const entry of entries) {
    assert.ok(entry.data.equals(joined(inFolder[entry.name])), entry.name);
    assert.equal(entry.crc, crc32(entry.data), entry.name);
    assert.deepEqual([entry.madeBy >> 8, entry.flags & 0x800, entry.mode], [3, 0x800, 0o100644], entry.name);
  }
  const zipFile = join(dir, "cbf-pictures.zip");
  writeFileSync(zipFile, joined(zipWrites));
  execFileSync("unzip", ["-q", zipFile, "-d", join(dir, "unzipped")], { env: { ...process.env, LC_ALL: "C.UTF-8" } });
  assert.deepEqual(readdirSync(join(dir, "unzipped/pictures/写真")), ["風景.png"]);
  assert.equal((await listed(page, files.length)).filter((r) => r.result === "saved").length, expectedNames.length);
  assert.deepEqual(outside(requests), []);
});

test("the page in Japanese, after the browser's language; saves canceled and failed say so", { timeout: 60000 }, async (t) => {
  const dir = tempDir(t);
  const requests = [];
  const browser = await launch("ja");
  t.after(() => browser.close());
  const page = await openPage(browser, requests, fakePickers);
  const input = await page.$("#files");
  // One of them is deleted once it is listed.
  const gone = join(dir, "zz-deleted.cbf");
  copyFileSync(join(root, "samples/flat-cbf3.cbf"), gone);
  await input.uploadFile(...libraryCases().filter((f) => /(photo-cbf1|bands-cbf3|short-stream|not-cbf-bmp)\./.test(f)), gone);
  const rows = await listed(page, 5);
  assert.equal(await page.$eval("html", (html) => html.lang), "ja");
  const unreadable = "CBF 画像でも、このブラウザーで読める PNG・BMP 画像でもありません";
  assert.deepEqual(rows.map((r) => r.result), ["読み込み済み", unreadable, "読み込み済み", "圧縮データが途中で切れています", "読み込み済み"]);
  rmSync(gone);

  // The picker closed: nothing saved, and what to do.
  await page.evaluate(() => (window.pickers.answer = "cancel"));
  await page.click("#save-zip");
  await waitStatus(page, /取り消されました/);
  assert.equal(await statusText(page), "保存は取り消されました。何も保存されていません。準備ができたら、もう一度「保存」を選んでください。");
  // The disk full after the first file: that file is saved, the ZIP is not.
  await page.evaluate(() => Object.assign(window.pickers, { answer: "full", fullAfter: 1000 }));
  await page.click("#save-folder");
  await waitStatus(page, /保存できませんでした/);
  const inFolder = await writtenFiles(page);
  assert.deepEqual(Object.keys(inFolder), ["bands-cbf3.png"]);
  assert.equal(await statusText(page), "保存できませんでした: ディスクがいっぱいです。フォルダー「chosen」には 1 個を保存しました。" +
    "残りは保存されていません。空きを作るか別のフォルダーを選んで、もう一度保存してください。");
  assert.deepEqual((await listed(page, 5)).map((r) => r.result),
    ["保存しました", unreadable, "保存されていません", "圧縮データが途中で切れています", "保存されていません"]);
  await page.click("#save-zip");
  await waitStatus(page, /ZIP は保存されていません/);
  assert.deepEqual(await page.evaluate(() => window.written.aborted.slice(-1)), ["cbf-pictures.zip"]);
  assert.deepEqual(Object.keys(await writtenFiles(page)), ["bands-cbf3.png"]);
  // Room again: everything but the bad files and the deleted one is saved,
  // and the deleted one's row says what became of it.
  await page.evaluate(() => (window.pickers.answer = "pick"));
  await page.click("#save-folder");
  await waitStatus(page, /フォルダー「chosen」に保存しました/);
  assert.equal(await statusText(page), "2 個のファイルをフォルダー「chosen」に保存しました。3 個は保存できませんでした(理由は一覧にあります)。");
  assert.equal((await listed(page, 5))[4].result, "ファイルを読めなくなりました。一覧に入れた後で移動、削除または変更されています");
  // The folder picker refused once: the words of a folder save, no ZIP in them.
  await page.evaluate(() => {
    const pick = window.showDirectoryPicker;
    window.showDirectoryPicker = async () => {
      window.showDirectoryPicker = pick;
      throw new DOMException("Not allowed.", "NotAllowedError");
    };
  });
  await page.click("#save-folder");
  await waitStatus(page, /何も保存されていません。別のフォルダー/);
  assert.equal(await statusText(page), "保存できませんでした: ブラウザーにその場所への書き込みが許可されていません。何も保存されていません。" +
    "別のフォルダーを選んで、もう一度保存してください。");

  // Opened by keyboard: the name's button, then Escape.
  await page.focus("#rows button.name:not([disabled])");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("view").width > 1);
  await page.screenshot({ path: join(shots, "viewer-ja.png") });
  // Saved from the viewer as BMP into the file picked: cbf2bmp's file, byte for byte.
  await page.click("#save-bmp");
  await page.waitForFunction(() => document.getElementById("view-status").textContent !== "");
  assert.equal(await page.$eval("#view-status", (p) => p.textContent), "「bands-cbf3.bmp」に保存しました。");
  const sample = libraryCases().find((f) => basename(f) === "bands-cbf3.cbf");
  assert.ok(joined((await writtenFiles(page))["bands-cbf3.bmp"]).equals(nativeDecode(sample, dir).bmp));
  await page.focus("#close");
  await page.keyboard.press("Escape");
  assert.equal(await page.$eval("#viewer", (d) => d.open), false);
  // The deleted file opened after that picture: its reason, and no picture.
  await page.click("#rows > [role=row]:nth-child(5) button.name");
  await page.waitForFunction(() => document.getElementById("view-title").textContent.includes(":"));
  assert.deepEqual(await page.$eval("#view", (c) => [c.width, c.height, document.getElementById("view-title").textContent]),
                   [0, 0, "zz-deleted.cbf: ファイルを読めなくなりました。一覧に入れた後で移動、削除または変更されています"]);
  assert.deepEqual(outside(requests), []);
});

// --- 16-bit PNG files, which the worker reads itself --------------------------

// A PNG chunk of `type` and `data`, its checksum right.
function pngChunk(type, data = Buffer.alloc(0)) {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const checksum = Buffer.alloc(4);
  checksum.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, checksum]);
}
const pngFile = (...chunks) => Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), ...chunks]);

// The IHDR chunk of a 16-bit picture (RGB unless told).
function ihdr16(width, height, { colourType = 2, compression = 0, filter = 0, interlace = 0 } = {}) {
  const data = Buffer.alloc(13);
  data.writeUInt32BE(width);
  data.writeUInt32BE(height, 4);
  data.set([16, colourType, compression, filter, interlace], 8);
  return pngChunk("IHDR", data);
}

// The inflated rows of a 16-bit RGB picture, each of filter type `filter`:
// samples that round to other values than their high bytes.
function rgb16Rows(width, height, filter = 0) {
  const row = 1 + width * 6;
  const rows = Buffer.alloc(row * height);
  for (let y = 0; y < height; ++y) {
    rows[y * row] = filter;
    for (let i = 0; i < width * 3; ++i) rows.writeUInt16BE(0x12f0 + 257 * (y * width * 3 + i), y * row + 1 + 2 * i);
  }
  return rows;
}

const damagedChecksum = (chunk) => Buffer.concat([chunk.subarray(0, -1), Buffer.from([chunk.at(-1) ^ 1])]);

// One job of the page's worker on a file of `bytes`, as the page hands it
// over: { file } (base64) or { error }.
function workerJob(page, job, bytes, options) {
  return page.evaluate(async (job, base64, options) => {
    const worker = new Worker(URL.createObjectURL(new Blob([document.getElementById("worker-source").textContent])));
    const file = new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], "picture.png");
    const data = await new Promise((resolve) => {
      worker.onmessage = ({ data }) => resolve(data);
      worker.onerror = (event) => resolve({ error: { code: "WorkerFailed", message: event.message } });
      worker.postMessage({ id: 1, job, file, options });
    });
    worker.terminate();
    return data.error ? { error: data.error } : { file: btoa(String.fromCharCode(...data.answer.file)) };
  }, job, bytes.toString("base64"), options);
}

test("16-bit PNG files made damaged or hostile: bmp2cbf's picture or bmp2cbf's words", { timeout: 120000 }, async (t) => {
  const dir = tempDir(t);
  const rows = rgb16Rows(3, 2);
  const pixels = deflateSync(rows);
  const idat = pngChunk("IDAT", pixels);
  const iend = pngChunk("IEND");
  // A 1 × 1 picture whose compressed pixels go on with 800 MiB of zeros
  // (795 KB of them): bmp2cbf keeps the picture, with a warning.
  const endless = execFileSync("/usr/bin/python3", ["-c", `
import sys, zlib
c = zlib.compressobj(9)
out = [c.compress(bytes([0, 0x12, 0xf0, 0x13, 0xf1, 0x14, 0xf2]))]
zeros = bytes(1 << 20)
out += [c.compress(zeros) for _ in range(800)]
sys.stdout.buffer.write(b"".join(out) + c.flush())
`], { maxBuffer: 16 * 2 ** 20 });
  const cases = {
    "rgb": pngFile(ihdr16(3, 2), idat, iend),
    "pixels-go-on": pngFile(ihdr16(1, 1), pngChunk("IDAT", endless), iend),
    "rows-past-the-picture": pngFile(ihdr16(3, 2), pngChunk("IDAT", deflateSync(Buffer.concat([rows, rows]))), iend),
    "zero-width": pngFile(ihdr16(0, 2), idat, iend),
    "zero-height": pngFile(ihdr16(3, 0), idat, iend),
    "interlace-method-2": pngFile(ihdr16(3, 2, { interlace: 2 }), idat, iend),
    "compression-method-1": pngFile(ihdr16(3, 2, { compression: 1 }), idat, iend),
    "filter-method-1": pngFile(ihdr16(3, 2, { filter: 1 }), idat, iend),
    "palette-of-16-bits": pngFile(ihdr16(3, 2, { colourType: 3 }), idat, iend),
    // Pictures that claim more than their bytes can hold, or more than a CBF picture can be.
    "huge-claim": pngFile(ihdr16(30000, 30000), idat, iend),
    "too-large": pngFile(ihdr16(70000, 70000), idat, iend),
    "rows-too-few": pngFile(ihdr16(3, 2), pngChunk("IDAT", deflateSync(rows.subarray(0, 19))), iend),
    "no-pixels": pngFile(ihdr16(3, 2), iend),
    "not-deflate": pngFile(ihdr16(3, 2), pngChunk("IDAT", Buffer.from("not deflate")), iend),
    "filter-type-5": pngFile(ihdr16(3, 2), pngChunk("IDAT", deflateSync(rgb16Rows(3, 2, 5))), iend),
    "bad-checksum": pngFile(ihdr16(3, 2), damagedChecksum(idat), iend),
    "split-pixels": pngFile(ihdr16(3, 2), pngChunk("IDAT", pixels.subarray(0, 10)), pngChunk("tEXt", Buffer.from("a\0b")),
                            pngChunk("IDAT", pixels.subarray(10)), iend),
    "cut-off": pngFile(ihdr16(3, 2), idat),
    "impossible-length": pngFile(ihdr16(3, 2), idat, Buffer.from([0x80, 0, 0, 0, ...Buffer.from("tEXt"), 0, 0, 0, 0])),
  };
  const browser = await launch("en-US");
  t.after(() => browser.close());
  const page = await openPage(browser, []);
  for (const [name, bytes] of Object.entries(cases)) {
    const file = join(dir, `${name}.png`);
    writeFileSync(file, bytes);
    const native = nativeEncodeResult(file, dir);
    const made = await workerJob(page, "cbf", bytes, { variant: "auto" });
    if (native.cbf) {
      assert.deepEqual(made, { file: native.cbf.toString("base64") }, name);
    } else {
      assert.deepEqual(made, { error: { code: "UnreadablePng", message: native.reason } }, name);
    }
  }
});

// Each reason in Japanese is the one cbf2bmp and bmp2cbf give under a
// Japanese locale: damaged CBF files when listed, pictures without pixels
// when saved as PNG, and a 16-bit PNG file that the browser reads but
// bmp2cbf refuses (a bad checksum on a chunk that is not needed).
test("in Japanese, each file's reason reads as cbf2bmp's and bmp2cbf's in Japanese", { timeout: 120000 }, async (t) => {
  const dir = tempDir(t);
  const folder = join(dir, "damaged");
  mkdirSync(folder);
  const expected = {};
  for (const file of libraryCases()) {
    // cbf2bmp calls a file cut off inside its magic by a name of its own.
    if (nativeDecode(file, dir, true).reason === "not a CBF picture") continue;
    copyFileSync(file, join(folder, basename(file)));
    const { reason } = nativeDecode(file, dir, true, true);
    expected[`damaged/${basename(file)}`] = reason ?? "保存しました";
  }
  const png = join(folder, "deep-bad-text.png");
  writeFileSync(png, pngFile(ihdr16(3, 2), damagedChecksum(pngChunk("tEXt", Buffer.from("a\0b"))),
                             pngChunk("IDAT", deflateSync(rgb16Rows(3, 2))), pngChunk("IEND")));
  expected["damaged/deep-bad-text.png"] = nativeEncodeResult(png, dir, true).reason;
  assert.match(expected["damaged/deep-bad-text.png"], /^PNG ファイルが壊れています/);
  const browser = await launch("ja");
  t.after(() => browser.close());
  const page = await openPage(browser, [], fakePickers);
  await drop(page, folder);
  const count = Object.keys(expected).length;
  await listed(page, count);
  await page.click("#save-folder");
  await waitStatus(page, /フォルダー「chosen」に保存しました/);
  const rows = await listed(page, count);
  assert.deepEqual(Object.fromEntries(rows.map((row) => [row.path, row.result])), expected);
});

// An output never takes the name of a listed file, whatever its case: saved
// into the folder the files came from, it would replace one.
test("outputs named apart from every listed input, in a folder and in a ZIP", { timeout: 60000 }, async (t) => {
  const dir = tempDir(t);
  const folder = join(dir, "pics");
  mkdirSync(folder);
  copyFileSync(join(root, "samples/bands-cbf3.cbf"), join(folder, "a.cbf"));
  writeFileSync(join(folder, "A.png"), pngFile(ihdr16(3, 2), pngChunk("IDAT", deflateSync(rgb16Rows(3, 2))), pngChunk("IEND")));
  const browser = await launch("en-US");
  t.after(() => browser.close());
  const page = await openPage(browser, [], fakePickers);
  await drop(page, folder);
  await listed(page, 2);
  await page.click("#save-folder");
  await waitStatus(page, /saved in the folder/);
  const names = ["pics/a (2).png", "pics/A (2).cbf"];
  assert.deepEqual(Object.keys(await writtenFiles(page)), names);
  await page.click("#save-zip");
  await waitStatus(page, /saved in “cbf-pictures.zip”/);
  assert.deepEqual(zipEntries((await writtenFiles(page))["cbf-pictures.zip"]).map((e) => e.name), names);
});

// The second worker answers as an engine without SIMD: its
// WebAssembly.validate refuses every module.
test("the module from a plain <script type=module> and inside workers, with SIMD and without", { timeout: 60000 }, async (t) => {
  const dir = tempDir(t);
  copyFileSync(join(root, "build/web/module/cbfconv.js"), join(dir, "cbfconv.js"));
  const sample = [...readFileSync(join(root, "samples/bands-cbf3.cbf"))];
  writeFileSync(join(dir, "worker.js"), `
onmessage = async ({ data }) => {
  if (location.search === "?without-simd") WebAssembly.validate = () => false;
  const { codePath, decode } = await import("./cbfconv.js");
  postMessage([codePath(), decode(new Uint8Array(data)).data.length]);
};`);
  writeFileSync(join(dir, "use.html"), `<!DOCTYPE html><script type="module">
import { codePath, decode, encode, CbfError } from "./cbfconv.js";
const bytes = new Uint8Array(${JSON.stringify(sample)});
const picture = decode(bytes);
const image = new ImageData(picture.data, picture.width, picture.height);
let code = "";
try { decode(bytes.subarray(0, 40)); } catch (error) { code = error instanceof CbfError && error.code; }
const answers = ["./worker.js", "./worker.js?without-simd"].map((url) => new Promise((answer) => {
  const worker = new Worker(url, { type: "module" });
  worker.onmessage = ({ data }) => answer(data);
  worker.postMessage(bytes);
}));
Promise.all(answers).then((workers) => {
  window.result = { path: codePath(), width: image.width, again: encode(picture).length, code, workers };
});
</script>`);
  // Served over HTTP, as a site serves it: browsers load no module scripts
  // from file:// pages.
  const server = createServer((request, response) => {
    const file = join(dir, basename(new URL(request.url, "http://x").pathname));
    if (!existsSync(file)) return response.writeHead(404).end();
    response.writeHead(200, { "Content-Type": file.endsWith(".html") ? "text/html" : "text/javascript" });
    response.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  t.after(() => server.close());
  const browser = await launch("en-US");
  t.after(() => browser.close());
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/use.html`);
  const result = await page.waitForFunction(() => window.result, { timeout: 30000 }).then((h) => h.jsonValue());
  const expected = nativeDecode(join(root, "samples/bands-cbf3.cbf"), dir).bmp;
  const rgbaBytes = expected.readInt32LE(18) * expected.readInt32LE(22) * 4;
  assert.deepEqual(result, {
    path: "simd128", width: expected.readInt32LE(18), again: sample.length, code: "ShortStream",
    workers: [["simd128", rgbaBytes], ["portable", rgbaBytes]],
  });
});

test("Stop ends the listing and a save at once, the rows say so, and the page goes on; 200 % zoom reflows", { timeout: 180000 }, async (t) => {
  const dir = tempDir(t);
  const { encode } = await import(new URL("../../build/web/module/cbfconv.js", import.meta.url));
  const big = encode(drawPicture(2048, 2048, "flat"), { variant: "CBF3" });
  const files = Array.from({ length: 600 }, (_, i) => join(dir, `big-${i}.cbf`));
  for (const file of files) writeFileSync(file, big);
  const requests = [];
  const browser = await launch("en-US");
  t.after(() => browser.close());
  const page = await openPage(browser, requests, (p) => fakePickers(p, { keep: false }));
  await (await page.$("#files")).uploadFile(...files);
  await page.waitForFunction(() => !document.getElementById("stop").disabled);
  await page.click("#stop");
  let rows = await listed(page, files.length);
  const stopped = rows.filter((row) => row.result === "stopped").length;
  t.diagnostic(`${files.length - stopped} looked at before Stop, ${stopped} stopped`);
  assert.ok(stopped > 0 && rows.every((row) => ["stopped", "ready"].includes(row.result)));
  await waitStatus(page, /^Stopped after \d+ of 600 files\.$/);
  assert.equal(await page.$eval("#stop", (button) => button.disabled), true);
  // The files a Stop left unlooked at are saved with the others.
  await page.click("#save-folder");
  await waitStatus(page, /saved in the folder/, 120000);
  assert.equal(await statusText(page), "600 files saved in the folder “chosen”.");
  assert.deepEqual([...new Set((await listed(page, files.length)).map((row) => row.result))], ["saved"]);

  // After a stop, new files are looked at as before; a save stopped
  // halfway leaves no ZIP, and every row says it was stopped.
  await page.click("#clear");
  await (await page.$("#files")).uploadFile(...files.slice(0, 200));
  await listed(page, 200);
  await page.click("#save-zip");
  await waitStatus(page, /Saving: [1-9]\d* of 200/);
  await page.click("#stop");
  await waitStatus(page, /^Stopped: the ZIP was not saved/);
  rows = await listed(page, 200);
  assert.deepEqual([...new Set(rows.map((row) => row.result))], ["stopped"]);
  assert.deepEqual(await page.evaluate(() => ["cbf-pictures.zip" in window.written.files, window.written.aborted]),
                   [false, ["cbf-pictures.zip"]]);

  // 200 % zoom: half the CSS pixels across; nothing is wider than the window.
  await page.setViewport({ width: 640, height: 900, deviceScaleFactor: 2 });
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
  await page.screenshot({ path: join(shots, "page-en-200-percent.png"), fullPage: true });
});

// The whole run at a size users bring: full-HD pictures dropped as a
// folder, listed, and saved as PNG into a ZIP streamed to the chosen file.
// The stand-in file keeps headers and a hash of each file's bytes; bench/
// web_page_bench.mjs runs the same at 3,000 and measures memory.
test("300 full-HD pictures dropped and saved as PNG in a ZIP, every one of them arriving", { timeout: 300000 }, async (t) => {
  const dir = tempDir(t);
  const count = 300;
  const { folder, sources } = fullHdFolder(dir, count);
  const browser = await launch("en-US");
  t.after(() => browser.close());
  const requests = [];
  const page = await openPage(browser, requests, async (p) => {
    await fakePickers(p, { keep: false });
    await watchLongTasks(p);
  });
  await drop(page, folder);
  const rows = await listed(page, count, 240000);
  assert.deepEqual([...new Set(rows.map((row) => row.result))], ["ready"]);
  await page.click("#save-zip");
  await waitStatus(page, /saved in “cbf-pictures.zip”/, 240000);
  assert.equal(await statusText(page), `${count} files saved in “cbf-pictures.zip”.`);
  const entries = zipEntries((await writtenFiles(page))["cbf-pictures.zip"]);
  assert.deepEqual(entries.map((e) => e.name), rows.map((row) => row.path.replace(/\.cbf$/, ".png")));
  // The same picture gives the same PNG file wherever it is in the list.
  const hashes = new Map();
  entries.forEach((entry, i) => {
    assert.ok(entry.size > 0);
    if (!hashes.has(sources[i])) hashes.set(sources[i], entry.hash);
    assert.equal(entry.hash, hashes.get(sources[i]), entry.name);
  });
  // make_batch draws three pictures, each as CBF1 and as CBF3.
  assert.equal(new Set(hashes.values()).size, 3);
  t.diagnostic(`longest main-thread task: ${await longestTask(page)} ms`);
  assert.deepEqual(outside(requests), []);
});

test("without file pickers: ZIP files in parts handed to the downloads, and the page says no more than that", { timeout: 180000 }, async (t) => {
  const dir = tempDir(t);
  const count = 40;
  const { folder, sources } = fullHdFolder(dir, count);
  const browser = await launch("en-US");
  t.after(() => browser.close());
  const page = await openPage(browser, [], (p) => p.evaluateOnNewDocument(() => {
    for (const name of ["showSaveFilePicker", "showDirectoryPicker"]) {
      delete window[name];
      delete Window.prototype[name];
    }
  }));
  const downloads = join(dir, "downloads");
  const session = await page.createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  assert.equal(await page.$eval("#save-folder", (b) => b.hidden), true);
  await drop(page, folder);
  await listed(page, count, 120000);
  await page.select("#zip-format", "bmp");
  await page.click("#save-zip");
  await waitStatus(page, /handed to the browser's downloads/, 120000);
  const parts = ["cbf-pictures-1.zip", "cbf-pictures-2.zip"];
  assert.equal(await statusText(page), `${count} files handed to the browser's downloads in 2 ZIP files (cbf-pictures-1.zip…): ` +
    "your downloads list shows whether each arrived.");
  const done = () => parts.every((name) => existsSync(join(downloads, name))) &&
    !readdirSync(downloads).some((name) => name.endsWith(".crdownload"));
  for (let i = 0; i < 600 && !done(); ++i) await new Promise((ok) => setTimeout(ok, 100));
  const members = execFileSync("/usr/bin/python3", ["-c", `
import hashlib, json, sys, zipfile
out = []
for path in sys.argv[1:]:
    z = zipfile.ZipFile(path)
    out.append([[i.filename, hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()])
print(json.dumps(out))
`, ...parts.map((name) => join(downloads, name))], { encoding: "utf8" });
  const [first, second] = JSON.parse(members);
  assert.ok(first.length > 0 && second.length > 0);
  const all = [...first, ...second];
  assert.deepEqual(all.map(([name]) => name), sources.map((_, i) => `installation/picture-${String(i).padStart(5, "0")}.bmp`));
  const native = new Map();
  all.forEach(([name, hash], i) => {
    if (!native.has(sources[i])) {
      native.set(sources[i], createHash("sha256").update(nativeDecode(sources[i], join(dir, "bmp")).bmp).digest("hex"));
    }
    assert.equal(hash, native.get(sources[i]), name);
  });
  for (const name of parts) assert.ok(statSync(join(downloads, name)).size < 128 * 2 ** 20, name);
  // One picture from the viewer: a download, cbf2bmp's file.
  await page.click("#rows button.name:not([disabled])");
  await page.waitForFunction(() => document.getElementById("view").width > 1);
  await page.click("#save-bmp");
  const one = join(downloads, "picture-00000.bmp");
  for (let i = 0; i < 300 && !(existsSync(one) && statSync(one).size > 0); ++i) await new Promise((ok) => setTimeout(ok, 100));
  assert.ok(readFileSync(one).equals(nativeDecode(sources[0], join(dir, "bmp")).bmp));
  await page.click("#close");
  // Each row names the ZIP file its picture went into.
  assert.deepEqual((await listed(page, count)).map((row) => row.result),
                   all.map((_, i) => `in ${parts[i < first.length ? 0 : 1]}`));
});

// What the page looks like where it matters to a user, in both languages
// on a desktop and a phone: layout faults measured in the page, the viewer
// centred with its zoom steps, and axe-core run on the list and on the
// viewer. Screenshots of each go to build/web/screenshots.
test("desktop 1366×768 and phone 390×844 in English and Japanese: layout, viewer, accessibility", { timeout: 180000 }, async (t) => {
  const dir = tempDir(t);
  const folder = makeFolder(dir);
  const count = filesBelow(folder).length;
  const axe = readFileSync(join(root, "web/node_modules/axe-core/axe.min.js"), "utf8");
  const seriousFindings = (page) => page.evaluate(async (source) => {
    if (!window.axe) (0, eval)(source);
    const { violations } = await window.axe.run(document, { resultTypes: ["violations"] });
    return violations.filter((v) => ["serious", "critical"].includes(v.impact)).map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(", ")}`);
  }, axe);
  for (const language of ["en-US", "ja"]) {
    const browser = await launch(language);
    t.after(() => browser.close());
    for (const [device, viewport] of [
      ["desktop", { width: 1366, height: 768 }],
      ["phone", { width: 390, height: 844, isMobile: true, hasTouch: true }],
    ]) {
      const what = `${language} ${device}`;
      const page = await openPage(browser, [], (p) => p.setViewport(viewport));
      await drop(page, folder);
      await listed(page, count);
      const layout = await page.evaluate(() => {
        const lines = (node) => {
          const range = document.createRange();
          range.selectNodeContents(node);
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
        };
        const cells = (name) => [...document.querySelectorAll(`#rows .${name}`)].filter((c) => c.textContent);
        const top = (id) => document.getElementById(id).getBoundingClientRect().top;
        return {
          overflow: document.documentElement.scrollWidth - window.innerWidth,
          kindSizeLines: Math.max(...[...cells("kind"), ...cells("size")].map(lines)),
          // Names break between folders only: no piece of a path on two lines.
          brokenNames: [...document.querySelectorAll("#rows button.name")].flatMap((b) =>
            [...b.children].filter((piece) => lines(piece) > 1).map((piece) => piece.textContent)),
          headerLines: Math.max(...[...document.querySelectorAll(".head [role=columnheader]")].filter((h) => h.offsetParent).map(lines), 1),
          buttonsOnOneLine: top("clear") === top("save-zip"),
          rowsInView: [...document.querySelectorAll("#rows > .row")].filter((r) => r.getBoundingClientRect().bottom <= window.innerHeight).length,
          sizes: cells("size").map((c) => c.textContent),
          dropSays: [...document.querySelectorAll("#drop-text span")].filter((s) => getComputedStyle(s).display !== "none").map((s) => s.dataset.t),
        };
      });
      assert.equal(layout.overflow <= 0, true, `${what}: wider than the window`);
      assert.equal(layout.kindSizeLines, 1, `${what}: kind or size on two lines`);
      assert.deepEqual(layout.brokenNames, [], `${what}: names broken inside`);
      assert.equal(layout.headerLines, 1, `${what}: a column header on two lines`);
      assert.ok(layout.sizes.every((s) => /^[\d.,]+ (bytes|バイト|KB|MB)$/.test(s)), `${what}: ${layout.sizes}`);
      assert.ok(layout.sizes.includes("14.8 KB"), `${what}: ${layout.sizes}`);
      if (device === "desktop") {
        assert.ok(layout.buttonsOnOneLine, `${what}: "Clear the list" on a line of its own`);
        assert.ok(layout.rowsInView >= 9, `${what}: ${layout.rowsInView} rows above the fold`);
        assert.deepEqual(layout.dropSays, ["drop"], what);
      } else {
        assert.deepEqual(layout.dropSays, ["choose"], `${what}: a phone has nothing to drop with`);
      }
      assert.deepEqual(await seriousFindings(page), [], `${what}: the list`);
      const short = language === "ja" ? "ja" : "en";
      await page.screenshot({ path: join(shots, `page-${device}-${short}.png`) });

      // The viewer: the picture centred at fit, zoom in steps.
      await page.click("#rows button.name:not([disabled])");
      await page.waitForFunction(() => document.getElementById("view").width > 1);
      const centred = await page.evaluate(() => {
        const box = document.getElementById("view-box").getBoundingClientRect();
        const view = document.getElementById("view").getBoundingClientRect();
        return [Math.abs(box.left + box.width / 2 - (view.left + view.width / 2)), Math.abs(box.top + box.height / 2 - (view.top + view.height / 2))];
      });
      assert.ok(centred.every((d) => d < 1), `${what}: the picture ${centred} px off the centre`);
      const steps = [];
      await page.click("#zoom-level");
      for (const button of ["#zoom-in", "#zoom-in", "#zoom-in", "#zoom-level", "#zoom-out", "#zoom-out", "#zoom-out"]) {
        await page.click(button);
        steps.push(await page.$eval("#zoom-level", (b) => b.textContent));
      }
      assert.deepEqual(steps, ["150 %", "200 %", "300 %", "100 %", "67 %", "50 %", "33 %"], what);
      assert.deepEqual(await seriousFindings(page), [], `${what}: the viewer`);
      await page.click("#zoom-fit");
      await page.screenshot({ path: join(shots, `viewer-${device}-${short}.png`) });
      await page.close();
    }
  }
});

// The browser's own file system writables, which the stand-ins imitate:
// the page served over HTTP, its pickers answered with handles of the
// origin's private file system (which pages from file:// may not use).
test("saved through real file system writables: the ZIP and the folder; a stopped ZIP leaves no file, and an old one intact", { timeout: 120000 }, async (t) => {
  const html = readFileSync(new URL(pageUrl));
  const server = createServer((request, response) => response.writeHead(200, { "Content-Type": "text/html" }).end(html));
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  t.after(() => server.close());
  const browser = await launch("en-US");
  t.after(() => browser.close());
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => {
    window.showDirectoryPicker = async () => (await navigator.storage.getDirectory()).getDirectoryHandle("chosen", { create: true });
    window.showSaveFilePicker = async ({ suggestedName }) => (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });
  });
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  const samples = join(root, "samples");
  await drop(page, samples);
  const count = readdirSync(samples).filter((name) => name.endsWith(".cbf")).length;
  await listed(page, count);
  // Every file of the origin's file system below `folder`: { path: base64 }.
  const stored = () => page.evaluate(async () => {
    const out = {};
    const walk = async (folder, prefix) => {
      for await (const handle of folder.values()) {
        if (handle.kind === "directory") await walk(handle, `${prefix}${handle.name}/`);
        else out[prefix + handle.name] = btoa(String.fromCharCode(...new Uint8Array(await (await handle.getFile()).arrayBuffer())));
      }
    };
    await walk(await navigator.storage.getDirectory(), "");
    return out;
  }).then((files) => Object.fromEntries(Object.entries(files).map(([path, data]) => [path, Buffer.from(data, "base64")])));

  await page.click("#save-folder");
  await waitStatus(page, /saved in the folder/);
  await page.click("#save-zip");
  await waitStatus(page, /saved in “cbf-pictures.zip”/);
  let files = await stored();
  const inFolder = Object.keys(files).filter((path) => path.startsWith("chosen/")).sort();
  assert.equal(inFolder.length, count);
  const entries = zipEntries(splitZip(files["cbf-pictures.zip"]));
  assert.deepEqual(entries.map((e) => `chosen/${e.name}`), inFolder);
  for (const entry of entries) assert.ok(entry.data.equals(files[`chosen/${entry.name}`]), entry.name);

  // Stopped: a file the picker made goes again; one that was there keeps
  // its bytes. Full-HD pictures as BMP, written slowly, so that the stop
  // comes while the workers have nothing to do (the pictures ahead of the
  // writes are all converted): early in the save, and while the last file
  // is written. A file is two writes, its header and its data.
  await page.click("#clear");
  const pictures = 60;
  await drop(page, fullHdFolder(tempDir(t), pictures).folder);
  await listed(page, pictures);
  const stops = [
    { name: "new.zip", before: null, when: /Saving: [1-9]/, pauses: { every: 100 } },
    { name: "old.zip", before: "the old bytes", when: new RegExp(`Saving: ${pictures - 1} of`), pauses: { [2 * pictures - 1]: 3000 } },
  ];
  for (const { name, before, when, pauses } of stops) {
    await page.evaluate(async (name, before, pauses) => {
      const handle = await (await navigator.storage.getDirectory()).getFileHandle(name, { create: true });
      if (before !== null) {
        const writable = await handle.createWritable();
        await writable.write(before);
        await writable.close();
      }
      const createWritable = handle.createWritable.bind(handle);
      handle.createWritable = async () => {
        const writable = await createWritable();
        const write = writable.write.bind(writable);
        let writes = 0;
        writable.write = async (data) => {
          const pause = pauses.every ?? pauses[++writes] ?? 0;
          await new Promise((resolve) => setTimeout(resolve, pause));
          return write(data);
        };
        return writable;
      };
      window.showSaveFilePicker = async () => handle;
    }, name, before, pauses);
    await page.select("#zip-format", "bmp");
    await page.click("#save-zip");
    await waitStatus(page, when);
    await page.click("#stop");
    await waitStatus(page, /^Stopped: the ZIP was not saved/);
    files = await stored();
    assert.equal(files[name]?.toString() ?? null, before, name);
  }
});

// A whole ZIP file as the writes zipEntries reads: each header, name and
// record as one write, each file's data as the next.
function splitZip(zip) {
  const writes = [];
  let at = 0;
  const take = (length) => writes.push({ bytes: zip.subarray(at, (at += length)) });
  while (zip.readUInt32LE(at) === 0x04034b50) {
    const size = zip.readUInt32LE(at + 22);
    take(30 + zip.readUInt16LE(at + 26) + zip.readUInt16LE(at + 28));
    take(size);
  }
  while (zip.readUInt32LE(at) === 0x02014b50) take(46 + zip.readUInt16LE(at + 28) + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32));
  if (zip.readUInt32LE(at) === 0x06064b50) {
    take(56);
    take(20);
  }
  take(22);
  return writes;
}
