// The page in headless Chromium on a folder of full-HD pictures: how long
// the list takes, and a ZIP of PNG files, with the browser's memory (the
// proportional set size of all its processes, sampled every 100 ms).
//   node bench/web_page_bench.mjs [FILES] [ZIP_FILES]   (default 3000 and 200)
// The folder holds six pictures of build/native/bench/make_batch (photo-like,
// flat and noise, CBF1 and CBF3) under FILES names (hard links, so the disk
// holds six); the ZIP is made of the first ZIP_FILES of them.
import { execFileSync } from "node:child_process";
import { linkSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { dropFolder, launch, listed, openPage, root } from "../web/test/native.mjs";

const files = Number(process.argv[2] ?? 3000);
const zipFiles = Number(process.argv[3] ?? 200);
const work = mkdtempSync(join(tmpdir(), "cbfconv-page-bench-"));

function folderOf(name, count) {
  const folder = join(work, name);
  mkdirSync(folder);
  for (let i = 0; i < count; ++i)
    linkSync(join(work, "pictures", `picture-0${i % 6}.cbf`), join(folder, `picture-${String(i).padStart(5, "0")}.cbf`));
  return folder;
}

// Kilobytes of proportional set size of the process `pid` and all below it.
function memoryBelow(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const parent = readFileSync(`/proc/${entry}/stat`, "utf8").split(") ")[1].split(" ")[1];
      children.set(parent, [...(children.get(parent) ?? []), entry]);
    } catch {}  // gone meanwhile
  }
  let total = 0;
  for (const todo = [String(pid)]; todo.length > 0;) {
    const next = todo.pop();
    try {
      total += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${next}/smaps_rollup`, "utf8"))[1]);
    } catch {}
    todo.push(...(children.get(next) ?? []));
  }
  return total;
}

async function measured(browser, run) {
  let peak = 0;
  const sampler = setInterval(() => (peak = Math.max(peak, memoryBelow(browser.process().pid))), 100);
  const start = performance.now();
  await run();
  const seconds = (performance.now() - start) / 1000;
  clearInterval(sampler);
  return { seconds, peakMiB: Math.round(Math.max(peak, memoryBelow(browser.process().pid)) / 1024) };
}

try {
  mkdirSync(join(work, "pictures"));
  execFileSync(join(root, "build/native/bench/make_batch"), [join(work, "pictures"), "6"]);
  const listFolder = folderOf("list", files);
  const zipFolder = folderOf("zip", zipFiles);
  const browser = await launch("en-US");
  try {
    const page = await openPage(browser, []);
    const idle = Math.round(memoryBelow(browser.process().pid) / 1024);
    const list = await measured(browser, async () => {
      await dropFolder(page, listFolder);
      await listed(page, files, 0);
    });
    console.log(`browser idle with the page: ${idle} MiB`);
    console.log(`list of ${files} full-HD pictures: ${list.seconds.toFixed(1)} s, ` +
                `${(files / list.seconds).toFixed(0)} pictures/s, peak ${list.peakMiB} MiB`);

    await page.click("#clear");
    const downloads = join(work, "downloads");
    const session = await page.createCDPSession();
    await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
    const zip = await measured(browser, async () => {
      await dropFolder(page, zipFolder);
      await listed(page, zipFiles, 0);
      await page.click("#save-all");
      await page.waitForFunction(() => /saved in the ZIP/.test(document.getElementById("progress-text").textContent),
                                 { timeout: 0 });
      const file = join(downloads, "cbf-pictures.zip");
      for (let i = 0; i < 600; ++i) {
        try { if (statSync(file).size > 0) break; } catch {}
        await new Promise((ok) => setTimeout(ok, 100));
      }
    });
    const size = statSync(join(downloads, "cbf-pictures.zip")).size;
    console.log(`list and ZIP of ${zipFiles} as PNG: ${zip.seconds.toFixed(1)} s, ` +
                `${(size / 2 ** 20).toFixed(0)} MiB of ZIP, peak ${zip.peakMiB} MiB`);
  } finally {
    await browser.close();
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
