// The npm package as a user gets it: packed, installed offline into a
// project of its own, imported by name.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import test from "node:test";

import { root, tempDir } from "./native.mjs";

test("npm install of the packed module works offline; imported by name, bundled, typed", async (t) => {
  const dir = tempDir(t);
  const packed = execFileSync("npm", ["pack", "--silent", "--pack-destination", dir], {
    cwd: join(root, "build/web/module"), encoding: "utf8",
  }).trim();
  const files = execFileSync("tar", ["-tzf", join(dir, packed)], { encoding: "utf8" }).split("\n").filter(Boolean);
  assert.deepEqual(files.sort(), ["package/LICENSE", "package/README.md", "package/cbfconv-portable.wasm",
    "package/cbfconv-simd128.wasm", "package/cbfconv.d.ts", "package/cbfconv.js", "package/package.json",
    "package/ts5.6/cbfconv.d.ts"]);
  const project = join(dir, "project");
  execFileSync("mkdir", [project]);
  writeFileSync(join(project, "package.json"), '{ "name": "user", "private": true, "type": "module" }');
  execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", join(dir, packed)], { cwd: project });
  writeFileSync(join(project, "use.js"), `
import { readFileSync } from "node:fs";
import { codePath, decode } from "cbfconv";
import { createRequire } from "node:module";
const picture = decode(readFileSync(process.argv[2]));
const again = decode(new Uint8Array(readFileSync(process.argv[2])).buffer);
const { version } = createRequire(import.meta.url)("cbfconv/package.json");
console.log(picture.variant, picture.width, picture.height, picture.data.constructor.name, codePath(),
            again.data.every((v, i) => v === picture.data[i]), version);
`);
  const out = execFileSync("node", ["use.js", join(root, "samples/photo-cbf1.cbf")], { cwd: project, encoding: "utf8" });
  const version = /^project\(cbfconv VERSION ([0-9.]+)/m.exec(readFileSync(join(root, "CMakeLists.txt"), "utf8"))[1];
  assert.equal(out.trim(), `CBF1 96 64 Uint8ClampedArray simd128 true ${version}`);
  assert.equal(JSON.parse(readFileSync(join(project, "node_modules/cbfconv/package.json"))).type, "module");

  // The package's own .wasm files, found through "exports", compiled by the user and handed in.
  writeFileSync(join(project, "init.js"), `
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { codePath, decode, init } from "cbfconv";
init(new WebAssembly.Module(readFileSync(createRequire(import.meta.url).resolve("cbfconv/cbfconv-portable.wasm"))));
console.log(codePath(), decode(readFileSync(process.argv[2])).width);
`);
  const initOut = execFileSync("node", ["init.js", join(root, "samples/photo-cbf1.cbf")], { cwd: project, encoding: "utf8" });
  assert.equal(initOut.trim(), "portable 96");

  // A bundler for browsers takes it as it is: one file out, which runs.
  writeFileSync(join(project, "entry.js"), 'import { decode } from "cbfconv"; export const width = (b) => decode(b).width;');
  execFileSync("esbuild", ["entry.js", "--bundle", "--format=esm", "--platform=browser", "--outfile=bundle.mjs",
    "--log-level=warning"], { cwd: project, stdio: "inherit" });
  const { width } = await import(join(project, "bundle.mjs"));
  assert.equal(width(readFileSync(join(root, "samples/photo-cbf1.cbf"))), 96);

  // The declarations as a TypeScript user meets them, with TypeScript 5.9
  // and 7.1 (arrays backed by an ArrayBuffer) and with Debian's 4.8 (the
  // declarations without buffer types): the README's own uses and right
  // ones compile, wrong ones do not.
  writeFileSync(join(project, "use.ts"), `
import { CbfError, codePath, decode, encode, init, probe, toBmp, type CbfErrorCode } from "cbfconv";
init(new WebAssembly.Module(new Uint8Array(0)));
const path: "simd128" | "portable" = codePath();
const bytes = new Uint8Array(0);
const picture = decode(bytes);
const image = new ImageData(picture.data, picture.width, picture.height);
const data: Uint8ClampedArray = picture.data;
const file: Uint8Array = encode({ width: 8, height: 8, data }, { variant: "CBF1", aux1: probe(bytes.buffer).aux1 });
const blob = new Blob([encode(picture), toBmp(file)]);
postMessage(file, { transfer: [file.buffer] });
try { decode(toBmp(file)); } catch (error) { if (error instanceof CbfError) { const code: CbfErrorCode = error.code; void code; } }
// @ts-expect-error: not a variant
encode(picture, { variant: "CBF2" });
// @ts-expect-error: not a file's bytes
decode([1, 2, 3]);
void path, image, blob;
`);
  // Each compiler with node16 resolution (through "exports") and with the
  // older resolution it has: node10 ("typesVersions"; "node" in 4.8), or
  // bundler in 7.1, which has dropped node10.
  const compilers = [
    ["TypeScript 5.9", join(root, "web/node_modules/typescript/bin/tsc"), "node10"],
    ["TypeScript 7.1", join(root, "web/node_modules/typescript-7/bin/tsc"), "bundler"],
    ["Debian's TypeScript 4.8", "/usr/bin/tsc", "node"],
  ];
  for (const [name, tsc, older] of compilers) {
    for (const resolution of ["node16", older]) {
      const run = spawnSync(tsc, ["--noEmit", "--strict", "--target", "es2022", "--module", resolution === "node16" ? "node16" : "esnext",
        "--moduleResolution", resolution, "--lib", "es2022,dom", "use.ts"], { cwd: project, encoding: "utf8" });
      assert.equal(run.status, 0, `${name}, ${resolution}: ${run.stdout}${run.stderr}`);
    }
  }
});
