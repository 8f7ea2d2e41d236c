// The page in headless Chromium on a folder of full-HD pictures, dropped
// as a user drops it: how long the list takes, then saving every picture as
// PNG into one ZIP streamed to the chosen file, with the browser's memory
// (the proportional set size of all its processes, sampled every 100 ms)
// when 500 pictures are in the list or in the ZIP and when all are, and
// the longest main-thread task the page's PerformanceObserver saw.
//   node bench/web_page_bench.mjs [FILES]   (default 3000)
// The folder holds the six pictures of build/native/bench/make_batch
// (photo-like, flat and noise, CBF1 and CBF3) under FILES names (hard
// links, so the disk holds six). The file picker is the tests' stand-in,
// which keeps the ZIP's headers and a hash of each file's bytes, so the
// ZIP's layout is read back and each file checked against its picture.
import { mkdtempSync, rmSync } from "node:fs";
import { readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import {
  drop, fakePickers, fullHdFolder, launch, listed, longestTask, openPage, watchLongTasks, writtenFiles, zipEntries,
} from "../web/test/native.mjs";

const files = Number(process.argv[2] ?? 3000);
const mark = Math.min(500, files);
const work = mkdtempSync(join(tmpdir(), "cbfconv-page-bench-"));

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

const mib = (kb) => `${Math.round(kb / 1024)} MiB`;

// Runs `run` while sampling memory; `at()` tells how many pictures are
// done, and the memory when it first reaches `mark` is kept.
async function measured(browser, at, run) {
  const pid = browser.process().pid;
  let peak = 0;
  let atMark = null;
  const sampler = setInterval(async () => {
    const now = memoryBelow(pid);
    peak = Math.max(peak, now);
    if (atMark === null && (await at().catch(() => 0)) >= mark) atMark = now;
  }, 100);
  const start = performance.now();
  await run();
  const seconds = (performance.now() - start) / 1000;
  clearInterval(sampler);
  const end = memoryBelow(pid);
  return { seconds, peak: Math.max(peak, end), atMark: atMark ?? end, end };
}

try {
  const { folder } = fullHdFolder(work, files);
  const browser = await launch("en-US");
  try {
    const page = await openPage(browser, [], async (p) => {
      await fakePickers(p, { keep: false });
      await watchLongTasks(p);
    });
    const idle = memoryBelow(browser.process().pid);
    const rowsDone = () => page.$$eval("#rows > [role=row] > .result", (cells) =>
      cells.filter((c) => c.textContent !== "waiting").length);
    const list = await measured(browser, rowsDone, async () => {
      await drop(page, folder);
      await listed(page, files, 0);
    });
    const listTask = await longestTask(page);
    await page.evaluate(() => (window.longestTask = 0));
    const written = () => page.evaluate(() => Number(/Saving: ([\d,]+)/.exec(document.getElementById("progress-text").textContent)?.[1].replace(/,/g, "") ?? 0));
    const save = await measured(browser, written, async () => {
      await page.click("#save-zip");
      await page.waitForFunction(() => /saved in/.test(document.getElementById("progress-text").textContent),
                                 { timeout: 0, polling: 500 });
    });
    const saveTask = await longestTask(page);
    const status = await page.$eval("#progress-text", (e) => e.textContent);
    const writes = (await writtenFiles(page))["cbf-pictures.zip"];
    const entries = zipEntries(writes);
    const zipBytes = writes.reduce((sum, w) => sum + (w.bytes ? w.bytes.length : w.size), 0);
    const zip64 = writes.some((w) => w.bytes && w.bytes.length === 56 && w.bytes[0] === 0x50 && w.bytes[2] === 6 && w.bytes[3] === 6);

    console.log(`browser idle with the page: ${mib(idle)}`);
    console.log(`list of ${files} full-HD pictures: ${list.seconds.toFixed(1)} s (${(files / list.seconds).toFixed(0)} pictures/s); ` +
                `memory at ${mark} listed ${mib(list.atMark)}, at ${files} ${mib(list.end)}, peak ${mib(list.peak)}; ` +
                `longest main-thread task ${listTask} ms`);
    console.log(`ZIP of ${files} as PNG, streamed: ${save.seconds.toFixed(1)} s (${(files / save.seconds).toFixed(0)} pictures/s); ` +
                `memory at ${mark} written ${mib(save.atMark)}, at ${files} ${mib(save.end)}, peak ${mib(save.peak)}; ` +
                `longest main-thread task ${saveTask} ms`);
    console.log(`ZIP: ${entries.length} files, ${(zipBytes / 2 ** 30).toFixed(2)} GiB, ZIP64 end record: ${zip64 ? "yes" : "no"}; ` +
                `the page said: ${status}`);
  } finally {
    await browser.close();
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
