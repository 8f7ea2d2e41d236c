// The page's ZIP writer under Node, its archives read by Python's zipfile
// and Debian's unzip: names, modes and times; ZIP64 once the number of
// files or an offset passes the classic fields.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, openSync, readdirSync, statSync, writeSync } from "node:fs";
import { join } from "node:path";
import test from "node:test";
import { crc32 as zlibCrc32 } from "node:zlib";

import { tempDir } from "./native.mjs";

const { ZipWriter, crc32 } = await import(new URL("../page/zip.js", import.meta.url));

// A ZipWriter onto a file. Writes of `hole` (one shared buffer of zeros)
// leave a hole instead: the file stays sparse however large it gets.
function fileZip(path, hole = null) {
  const fd = openSync(path, "w");
  let at = 0;
  const zip = new ZipWriter((bytes) => {
    if (bytes !== hole) writeSync(fd, bytes, 0, bytes.length, at);
    at += bytes.length;
  });
  return { zip, close: () => closeSync(fd) };
}

// What Python's zipfile reads: [name, size, crc, made-on system, mode, date_time] per member.
function pythonList(file, check = true) {
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", `
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
if sys.argv[2] == "1": assert z.testzip() is None
print(json.dumps([[i.filename, i.file_size, i.CRC, i.create_system, i.external_attr >> 16, i.date_time] for i in z.infolist()]))
`, file, check ? "1" : "0"], { encoding: "utf8", maxBuffer: 1 << 28 }));
}

test("crc32 is zlib's", () => {
  const bytes = Buffer.from(Array.from({ length: 1000 }, (_, i) => (i * 7919) & 255));
  for (const part of [bytes.subarray(0, 0), bytes.subarray(0, 1), bytes])
    assert.equal(crc32(part), zlibCrc32(part));
  assert.equal(crc32(bytes.subarray(300), crc32(bytes.subarray(0, 300))), zlibCrc32(bytes));
});

test("names, sizes, modes and times as zipfile and unzip read them", async (t) => {
  const dir = tempDir(t);
  const file = join(dir, "a.zip");
  const { zip, close } = fileZip(file);
  const files = [
    ["写真/風景 (2).png", Buffer.from("first")],
    ["pictures/empty.cbf", Buffer.alloc(0)],
    ["é/ü.bmp", Buffer.alloc(70000, 3)],
  ];
  const when = new Date(2024, 4, 17, 13, 45, 30).getTime();
  for (const [name, data] of files) await zip.add(name, data, crc32(data), when);
  await zip.finish();
  close();
  assert.deepEqual(pythonList(file), files.map(([name, data]) =>
    [name, data.length, zlibCrc32(data), 3, 0o100644, [2024, 5, 17, 13, 45, 30]]));
  // Debian's unzip: names as written (not read as a DOS code page), mode 0644.
  const out = join(dir, "out");
  execFileSync("unzip", ["-q", file, "-d", out], { env: { ...process.env, LC_ALL: "C.UTF-8" } });
  assert.deepEqual(readdirSync(join(out, "写真")), ["風景 (2).png"]);
  assert.equal(statSync(join(out, "é/ü.bmp")).mode & 0o777, 0o644);
  assert.equal(statSync(join(out, "é/ü.bmp")).size, 70000);
});

test("ZIP64: more than 65,535 files, and files past 4 GiB", { timeout: 300000 }, async (t) => {
  const dir = tempDir(t);
  // 70,000 small files: the count is in the ZIP64 end record only.
  const many = join(dir, "many.zip");
  {
    const { zip, close } = fileZip(many);
    const data = Buffer.from("x");
    for (let i = 0; i < 70000; ++i) await zip.add(`f${i}.cbf`, data, crc32(data));
    await zip.finish();
    close();
  }
  const listedMany = pythonList(many, false);
  assert.equal(listedMany.length, 70000);
  assert.equal(listedMany[69999][0], "f69999.cbf");
  assert.match(execFileSync("unzip", ["-l", many], { encoding: "utf8", maxBuffer: 1 << 26 }), /70000 files/);

  // 4,200 files of 1 MiB of zeros (holes in a sparse file): the last ones
  // start past 4 GiB, so their offsets are in ZIP64 fields.
  const large = join(dir, "large.zip");
  const zeros = Buffer.alloc(2 ** 20);
  const crc = crc32(zeros);
  {
    const { zip, close } = fileZip(large, zeros);
    for (let i = 0; i < 4200; ++i) await zip.add(`z/${i}.png`, zeros, crc);
    await zip.add("last.txt", Buffer.from("the end"), crc32(Buffer.from("the end")));
    await zip.finish();
    close();
  }
  assert.ok(statSync(large).size > 2 ** 32);
  const read = execFileSync("/usr/bin/python3", ["-c", `
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(len(z.infolist()), z.getinfo("z/4199.png").header_offset, z.read("last.txt").decode(), len(z.read("z/4100.png")))
`, large], { encoding: "utf8" }).trim().split(" ");
  assert.equal(read[0], "4201");
  assert.ok(Number(read[1]) > 2 ** 32);
  assert.deepEqual(read.slice(2), ["the", "end", String(2 ** 20)]);
  execFileSync("unzip", ["-qq", "-o", large, "last.txt", "z/4199.png", "-d", join(dir, "out")]);
  assert.equal(statSync(join(dir, "out/z/4199.png")).size, 2 ** 20);
});
