// Replays CBF inputs (a fuzz target's corpus, say) through both builds of
// the WebAssembly module in Node and through build/native's cbf2bmp: each
// must give cbf2bmp's BMP file, or cbf2bmp's reason.
//   node tests/fuzz/replay_web.mjs DIR_OR_FILE...
// Needs build/native (scripts/build.sh native) and build/web (web/build.sh).
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { moduleUrl, nativeDecode } from "../../web/test/native.mjs";

function inputsUnder(path) {
  if (!statSync(path).isDirectory()) return [path];
  return readdirSync(path, { recursive: true }).map((name) => join(path, name)).filter((p) => statSync(p).isFile());
}

// Both builds: the one with SIMD as this engine has it, and the portable
// one, taken by a copy of the module while WebAssembly.validate refuses.
async function builds() {
  const simd = await import(`${moduleUrl.href}?replay=simd128`);
  const portable = await import(`${moduleUrl.href}?replay=portable`);
  const validate = WebAssembly.validate;
  WebAssembly.validate = () => false;
  try {
    portable.codePath();
  } finally {
    WebAssembly.validate = validate;
  }
  return [simd, portable];
}

const inputs = process.argv.slice(2).flatMap(inputsUnder).sort();
const modules = await builds();
const dir = mkdtempSync(join(tmpdir(), "cbfconv-replay-"));
let decoded = 0;
let refused = 0;
const differ = [];
try {
  for (const file of inputs) {
    const native = nativeDecode(file, dir);
    const bytes = new Uint8Array(readFileSync(file));
    for (const module of modules) {
      let answer;
      try {
        answer = { bmp: Buffer.from(module.toBmp(bytes)) };
      } catch (error) {
        if (error.name !== "CbfError") throw error;
        answer = { reason: error.message };
      }
      const same = native.bmp ? answer.bmp?.equals(native.bmp) : answer.reason === native.reason;
      if (!same) differ.push(`${file} (${module.codePath()}): ${answer.reason ?? "a picture"}, cbf2bmp: ${native.reason ?? "a picture"}`);
    }
    if (native.bmp) ++decoded;
    else ++refused;
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
for (const line of differ) console.log(`differs: ${line}`);
console.log(`replay_web: ${inputs.length} inputs, ${decoded} decoded and ${refused} refused by cbf2bmp; ` +
            `${differ.length} answers of the two WebAssembly builds differ from it`);
process.exit(differ.length === 0 ? 0 : 1);
