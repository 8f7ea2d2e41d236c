// The npm package as a user gets it: packed, installed offline into a
// project of its own, imported by name.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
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
  assert.deepEqual(files.sort(), ["package/LICENSE", "package/README.md", "package/cbfconv.d.ts",
    "package/cbfconv.js", "package/package.json"]);
  const project = join(dir, "project");
  execFileSync("mkdir", [project]);
  writeFileSync(join(project, "package.json"), '{ "name": "user", "private": true, "type": "module" }');
  execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", join(dir, packed)], { cwd: project });
  writeFileSync(join(project, "use.js"), `
import { readFileSync } from "node:fs";
import { codePath, decode } from "cbfconv";
const picture = decode(readFileSync(process.argv[2]));
console.log(picture.variant, picture.width, picture.height, picture.data.constructor.name, codePath());
`);
  const out = execFileSync("node", ["use.js", join(root, "samples/photo-cbf1.cbf")], { cwd: project, encoding: "utf8" });
  assert.equal(out.trim(), "CBF1 96 64 Uint8ClampedArray simd128");
  assert.equal(JSON.parse(readFileSync(join(project, "node_modules/cbfconv/package.json"))).type, "module");

  // A bundler for browsers takes it as it is: one file out, which runs.
  writeFileSync(join(project, "entry.js"), 'import { decode } from "cbfconv"; export const width = (b) => decode(b).width;');
  execFileSync("esbuild", ["entry.js", "--bundle", "--format=esm", "--platform=browser", "--outfile=bundle.mjs",
    "--log-level=warning"], { cwd: project, stdio: "inherit" });
  const { width } = await import(join(project, "bundle.mjs"));
  assert.equal(width(readFileSync(join(root, "samples/photo-cbf1.cbf"))), 96);

  // The declarations as a TypeScript user meets them: right uses compile,
  // wrong ones do not.
  writeFileSync(join(project, "use.ts"), `
import { CbfError, codePath, decode, encode, probe, toBmp, type CbfErrorCode } from "cbfconv";
const path: "simd128" | "portable" = codePath();
const bytes = new Uint8Array(0);
const picture = decode(bytes);
const data: Uint8ClampedArray = picture.data;
const file: Uint8Array = encode({ width: 8, height: 8, data }, { variant: "CBF1", aux1: probe(bytes).aux1 });
const bmp: Uint8Array = toBmp(file);
try { decode(bmp); } catch (error) { if (error instanceof CbfError) { const code: CbfErrorCode = error.code; void code; } }
// @ts-expect-error: not a variant
encode(picture, { variant: "CBF2" });
`);
  execFileSync("tsc", ["--noEmit", "--strict", "--target", "es2022", "--module", "node16", "--moduleResolution", "node16",
    "--lib", "es2022,dom", "use.ts"], { cwd: project, stdio: "inherit" });
});
