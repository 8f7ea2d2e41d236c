// The page: a list of dropped or chosen files, each looked at by a pool of
// workers; a viewer; saving one picture, or all of them into a folder or a
// ZIP written to disk as they are made. Nothing leaves the computer: the
// page's policy allows no request at all.
import { ZipWriter } from "./zip.js";
// The Japanese of the library's results and of the tools' words for PNG
// files, by their English: po/ja.po's, taken by the build, so that a
// file's reason reads as cbf2bmp and bmp2cbf give it.
import JAPANESE_RESULTS from "cbf-results-ja.json";

const TEXTS = {
  en: {
    title: "CBF pictures", privacy: "Everything happens in this browser: no file leaves your computer, and the page makes no network request.",
    drop: "Drop CBF pictures or whole folders here, or choose them. PNG and BMP pictures become CBF files.",
    choose: "Choose CBF pictures or a whole folder. PNG and BMP pictures become CBF files.",
    chooseFiles: "Choose files…", chooseFolder: "Choose a folder…", variant: "CBF from PNG and BMP",
    auto: "smaller of CBF1 and CBF3", zipFormat: "CBF pictures saved as",
    saveFolder: "Save into a folder…", saveZip: "Save as ZIP…", saveZipParts: "Save as ZIP files",
    stop: "Stop", clear: "Clear the list", picture: "Picture", name: "Name", kind: "Kind", size: "Size", result: "Result",
    listLabel: "Files", viewArea: "The picture",
    waiting: "waiting", ready: "ready", stopped: "stopped", toCbf: "becomes CBF", saved: "saved", notSaved: "not saved",
    inPart: (name) => `in ${name}`,
    progress: (done, total) => `${count(done)} of ${count(total)} files`,
    listed: (n, failed) => `${files(n)} listed` + (failed ? `, ${count(failed)} of them unreadable` : ""),
    stoppedAt: (done, total) => `Stopped after ${count(done)} of ${count(total)} files.`,
    writing: (done, total) => `Saving: ${count(done)} of ${count(total)} files written`,
    leftOut: (n) => (n > 0 ? ` ${files(n)} left out: the list says why.` : ""),
    savedFolder: (n, folder) => `${files(n)} saved in the folder “${folder}”.`,
    savedZip: (n, name) => `${files(n)} saved in “${name}”.`,
    savedParts: (n, parts, name) => `${files(n)} handed to the browser's downloads in ${count(parts)} ZIP files (${name}…): ` +
      "your downloads list shows whether each arrived.",
    stoppedFolder: (n, folder) => `Stopped: ${files(n)} saved in the folder “${folder}”; the others were not.`,
    stoppedZip: "Stopped: the ZIP was not saved (a part of it would look complete).",
    stoppedParts: (n, parts) => `Stopped: ${files(n)} handed to the browser's downloads in ${count(parts)} whole ZIP files; the others were not.`,
    canceled: "Saving was canceled: nothing was saved. Choose “Save…” again when you are ready.",
    failedFolder: (n, folder, why) => `Saving failed: ${why}. ${files(n)} saved in the folder “${folder}”; the others were not. ` +
      "Make room or choose another folder, then save again.",
    failedZip: (why) => `Saving failed: ${why}. The ZIP was not saved. Make room or choose another place, then save again.`,
    failedPickFolder: (why) => `Saving failed: ${why}. Nothing was saved. Choose another folder, then save again.`,
    why: {
      QuotaExceededError: "the disk is full", NotAllowedError: "the browser was not allowed to write there",
      NotFoundError: "the folder or file is gone", NoModificationAllowedError: "the file is in use or read-only",
      InvalidStateError: "the file changed while it was being written",
    },
    whyOther: (name) => `the browser could not write (${name})`,
    open: (name) => `Open ${name}`, close: "Close", zoomIn: "Zoom in", zoomOut: "Zoom out", fit: "Fit",
    savePng: "Save PNG", saveBmp: "Save BMP", saveCbf: "Save CBF",
    savedOne: (name) => `Saved as “${name}”.`, canceledOne: "Saving was canceled: nothing was saved.",
    failedOne: (why) => `Not saved: ${why}.`,
    codes: {  // others: the library's words
      Unreadable: "neither a CBF picture nor a PNG or BMP picture this browser can read",
      FileGone: "the file can no longer be read: it was moved, deleted or changed after it was listed",
      NotConverted: "the browser could not convert this file (it may have run out of memory)",
    },
  },
  ja: {
    title: "CBF 画像", privacy: "処理はすべてこのブラウザーの中で行われます。ファイルがコンピューターの外に出ることはなく、ネットワークへの通信も一切ありません。",
    drop: "CBF 画像やフォルダーをここにドロップするか、選んでください。PNG と BMP の画像は CBF ファイルになります。",
    choose: "CBF 画像かフォルダーを選んでください。PNG と BMP の画像は CBF ファイルになります。",
    chooseFiles: "ファイルを選ぶ…", chooseFolder: "フォルダーを選ぶ…", variant: "PNG・BMP から作る CBF",
    auto: "CBF1 と CBF3 の小さい方", zipFormat: "CBF 画像の保存形式",
    saveFolder: "フォルダーに保存…", saveZip: "ZIP で保存…", saveZipParts: "ZIP ファイルで保存",
    stop: "中止", clear: "一覧を消す", picture: "画像", name: "名前", kind: "種類", size: "大きさ", result: "結果",
    listLabel: "ファイル", viewArea: "画像",
    waiting: "待機中", ready: "読み込み済み", stopped: "中止しました", toCbf: "CBF にします", saved: "保存しました", notSaved: "保存されていません",
    inPart: (name) => `${name} に入れました`,
    progress: (done, total) => `${count(total)} 個中 ${count(done)} 個`,
    listed: (n, failed) => `${count(n)} 個のファイル` + (failed ? `(うち ${count(failed)} 個は読めません)` : ""),
    stoppedAt: (done, total) => `${count(total)} 個中 ${count(done)} 個で中止しました。`,
    writing: (done, total) => `保存中: ${count(total)} 個中 ${count(done)} 個を書き込みました`,
    leftOut: (n) => (n > 0 ? `${count(n)} 個は保存できませんでした(理由は一覧にあります)。` : ""),
    savedFolder: (n, folder) => `${count(n)} 個のファイルをフォルダー「${folder}」に保存しました。`,
    savedZip: (n, name) => `${count(n)} 個のファイルを「${name}」に保存しました。`,
    savedParts: (n, parts, name) => `${count(n)} 個のファイルを ${count(parts)} 個の ZIP ファイル(${name}…)にしてブラウザーのダウンロードに渡しました。` +
      "届いたかどうかはダウンロードの一覧で確かめてください。",
    stoppedFolder: (n, folder) => `中止しました: ${count(n)} 個のファイルをフォルダー「${folder}」に保存しました。残りは保存されていません。`,
    stoppedZip: "中止しました: ZIP は保存されていません(途中までの ZIP は完全なものに見えてしまうためです)。",
    stoppedParts: (n, parts) => `中止しました: ${count(n)} 個のファイルを ${count(parts)} 個の完全な ZIP ファイルにしてダウンロードに渡しました。残りは渡していません。`,
    canceled: "保存は取り消されました。何も保存されていません。準備ができたら、もう一度「保存」を選んでください。",
    failedFolder: (n, folder, why) => `保存できませんでした: ${why}。フォルダー「${folder}」には ${count(n)} 個を保存しました。残りは保存されていません。` +
      "空きを作るか別のフォルダーを選んで、もう一度保存してください。",
    failedZip: (why) => `保存できませんでした: ${why}。ZIP は保存されていません。空きを作るか別の場所を選んで、もう一度保存してください。`,
    failedPickFolder: (why) => `保存できませんでした: ${why}。何も保存されていません。別のフォルダーを選んで、もう一度保存してください。`,
    why: {
      QuotaExceededError: "ディスクがいっぱいです", NotAllowedError: "ブラウザーにその場所への書き込みが許可されていません",
      NotFoundError: "フォルダーまたはファイルがなくなっています", NoModificationAllowedError: "ファイルが使用中か読み取り専用です",
      InvalidStateError: "書き込み中にファイルが変更されました",
    },
    whyOther: (name) => `ブラウザーが書き込めませんでした(${name})`,
    open: (name) => `${name} を開く`, close: "閉じる", zoomIn: "拡大", zoomOut: "縮小", fit: "全体",
    savePng: "PNG で保存", saveBmp: "BMP で保存", saveCbf: "CBF で保存",
    savedOne: (name) => `「${name}」に保存しました。`, canceledOne: "保存は取り消されました。何も保存されていません。",
    failedOne: (why) => `保存できませんでした: ${why}。`,
    results: JAPANESE_RESULTS,
    codes: {  // others: the library's words in Japanese (results)
      Unreadable: "CBF 画像でも、このブラウザーで読める PNG・BMP 画像でもありません",
      FileGone: "ファイルを読めなくなりました。一覧に入れた後で移動、削除または変更されています",
      NotConverted: "ブラウザーがこのファイルを変換できませんでした(メモリーが足りなかった可能性があります)",
    },
  },
};
const language = (navigator.languages?.[0] ?? navigator.language ?? "en").toLowerCase().startsWith("ja") ? "ja" : "en";
const T = TEXTS[language];
const numbers = new Intl.NumberFormat(language);
const count = (n) => numbers.format(n);
const files = (n) => (n === 1 ? "1 file" : `${count(n)} files`);
const reasonText = (error) => T.codes[error.code] ?? T.results?.[error.message] ?? error.message;
const $ = (id) => document.getElementById(id);
const sizeFormat = new Intl.NumberFormat(language, { maximumFractionDigits: 1 });

// Sizes as file managers show them: bytes, KB, MB, GB of 1024.
function sizeText(bytes) {
  if (bytes < 1024) return language === "ja" ? `${bytes} バイト` : `${bytes} bytes`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1024;
  let unit = 0;
  for (; value >= 1024 && unit < units.length - 1; ++unit) value /= 1024;
  return `${sizeFormat.format(value)} ${units[unit]}`;
}

// Lets the browser draw and answer input before going on.
const breathe = () => new Promise((resolve) => setTimeout(resolve, 0));
// Work on the main thread is cut into pieces of about this many milliseconds.
const SLICE_MS = 12;

// --- Workers -----------------------------------------------------------------

// One worker per processor, each doing one job at a time; jobs wait in
// order. stop() ends the workers at once and drops the waiting jobs; a run
// that hands in its jobs a few at a time compares `stops` to see that a
// stop came while none of its jobs was in the pool.
class Pool {
  constructor(source) {
    this.url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
    this.size = Math.max(1, Math.min(navigator.hardwareConcurrency || 4, 16));
    this.idle = [];
    this.busy = new Map();  // worker -> its job
    this.waiting = [];
    this.count = 0;
    this.stops = 0;
  }
  run(job, file, options) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ id: ++this.count, job, file, options, resolve, reject });
      this.next();
    });
  }
  next() {
    while (this.waiting.length > 0) {
      let worker = this.idle.pop();
      if (!worker && this.busy.size < this.size) worker = this.start();
      if (!worker) return;
      const task = this.waiting.shift();
      this.busy.set(worker, task);
      worker.postMessage({ id: task.id, job: task.job, file: task.file, options: task.options });
    }
  }
  start() {
    const worker = new Worker(this.url);
    worker.onmessage = ({ data }) => {
      const task = this.busy.get(worker);
      this.busy.delete(worker);
      this.idle.push(worker);
      if (data.error) task.reject(data.error);
      else task.resolve(data.answer);
      this.next();
    };
    worker.onerror = (event) => {
      event.preventDefault();
      const task = this.busy.get(worker);
      this.busy.delete(worker);
      worker.terminate();
      task?.reject({ code: "NotConverted", message: event.message });
      this.next();
    };
    return worker;
  }
  stop() {
    ++this.stops;
    const stopped = { code: "Stopped", message: T.stopped };
    for (const task of this.waiting.splice(0)) task.reject(stopped);
    for (const [worker, task] of this.busy) {
      worker.terminate();
      task.reject(stopped);
    }
    this.busy.clear();
  }
}

const pool = new Pool($("worker-source").textContent);

// --- Status ------------------------------------------------------------------

// What the status line shows is drawn once per frame, however often it changes.
const status = { done: 0, total: 0, note: "", drawn: false, running: 0 };

function showStatus(note) {
  if (note !== undefined) status.note = note;
  if (status.drawn) return;
  status.drawn = true;
  requestAnimationFrame(() => {
    status.drawn = false;
    const bar = $("progress");
    bar.max = Math.max(status.total, 1);
    bar.value = status.done;
    bar.hidden = status.total === 0;
    $("progress-text").textContent = status.note;
    $("stop").disabled = status.running === 0;
    const any = items.length > 0;
    for (const id of ["save-folder", "save-zip"]) $(id).disabled = !any || saving;
    $("clear").disabled = !any;
    document.body.classList.toggle("has-items", any);
  });
}

// --- The list ----------------------------------------------------------------

// Sorted by path, digits as numbers ("2" before "10"), as file managers do.
const collator = new Intl.Collator(language, { numeric: true });
const items = [];  // { path, file, row, kind, variant, width, height, error, looked }
let listRun = null;  // { total, done, stopped } of the files being looked at

function cell(row, className, text = "") {
  const div = document.createElement("div");
  div.setAttribute("role", "cell");
  div.className = className;
  div.textContent = text;
  row.append(div);
  return div;
}

function makeRow(item) {
  const row = document.createElement("div");
  row.setAttribute("role", "row");
  row.className = "row";
  cell(row, "thumb");
  const button = document.createElement("button");
  button.className = "name";
  // Each folder and the name a piece of its own, which goes onto the next
  // line whole where it does not fit: long paths break after a "/".
  button.append(...item.path.split(/(?<=\/)/).map((piece) => {
    const span = document.createElement("span");
    span.textContent = piece;
    return span;
  }));
  button.disabled = true;
  button.onclick = () => openViewer(item);
  cell(row, "name").append(button);
  cell(row, "kind");
  cell(row, "size", sizeText(item.file.size));
  cell(row, "result", T.waiting);
  item.row = row;
  return row;
}

const resultCell = (item) => item.row.children[4];

function showResult(item, text, failed = false) {
  resultCell(item).textContent = text;
  item.row.classList.toggle("failed", failed);
}

function showItem(item) {
  const [thumb, name, kind] = item.row.children;
  const button = name.firstChild;
  if (item.error) return showResult(item, item.error.code === "Stopped" ? T.stopped : reasonText(item.error), true);
  kind.textContent = `${item.kind === "cbf" ? item.variant : item.kind.toUpperCase()} · ${item.width} × ${item.height}`;
  showResult(item, item.kind === "cbf" ? T.ready : T.toCbf);
  if (item.thumbnail) {
    const img = document.createElement("img");
    img.alt = "";
    img.decoding = "async";
    img.src = item.thumbnail;
    thumb.append(img);
  }
  button.disabled = false;
  button.setAttribute("aria-label", T.open(item.path));
}

// Index of the first listed item whose path sorts after `path`.
function placeOf(path) {
  let low = 0;
  let high = items.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (collator.compare(items[middle].path, path) <= 0) low = middle + 1;
    else high = middle;
  }
  return low;
}

async function addFiles(found) {
  if (found.length === 0) return;
  const added = found.map(({ path, file }) => ({ path, file })).sort((a, b) => collator.compare(a.path, b.path));
  const body = $("rows");
  // Rows go in by slices, each slice at its place in the sorted list.
  let started = performance.now();
  for (const item of added) {
    const at = placeOf(item.path);
    body.insertBefore(makeRow(item), items[at]?.row ?? null);
    items.splice(at, 0, item);
    if (performance.now() - started > SLICE_MS) {
      showStatus();
      await breathe();
      started = performance.now();
    }
  }
  const run = listRun ?? (listRun = { total: 0, done: 0, failed: 0, stopped: false });
  run.total += added.length;
  ++status.running;
  const progress = () => {
    status.done = run.done;
    status.total = run.total;
    showStatus(T.progress(run.done, run.total));
  };
  progress();
  await Promise.all(added.map(async (item) => {
    try {
      const answer = await pool.run("look", item.file);
      Object.assign(item, answer, { thumbnail: answer.thumbnail && URL.createObjectURL(answer.thumbnail) });
    } catch (error) {
      item.error = error;
      if (error.code === "Stopped") run.stopped = true;
      else ++run.failed;
    }
    if (item.row.isConnected) showItem(item);
    ++run.done;
    progress();
  }));
  --status.running;
  if (run.done < run.total) return;  // files dropped meanwhile are still being looked at
  listRun = null;
  status.done = status.total = 0;
  const stopped = items.filter((item) => item.error?.code === "Stopped").length;
  showStatus(run.stopped ? T.stoppedAt(run.total - stopped, run.total) : T.listed(items.length, run.failed));
}

// --- Files from a drop -------------------------------------------------------

// Every file below a folder handle, with its path from the folder's parent.
async function handleFiles(handle, path) {
  if (handle.kind === "file") return [{ path: path + handle.name, file: await handle.getFile() }];
  const found = [];
  for await (const child of handle.values()) found.push(...(await handleFiles(child, `${path}${handle.name}/`)));
  return found;
}

// The same through the older entries interface, for browsers without handles.
async function entryFiles(entry, path) {
  if (entry.isFile) return [{ path: path + entry.name, file: await new Promise((ok, no) => entry.file(ok, no)) }];
  const reader = entry.createReader();
  const found = [];
  for (;;) {
    const batch = await new Promise((ok, no) => reader.readEntries(ok, no));
    if (batch.length === 0) break;
    for (const child of batch) found.push(...(await entryFiles(child, `${path}${entry.name}/`)));
  }
  return found;
}

// What a drop holds, each dropped thing read the first way that works for
// it: a file system handle (folders too; the only way for folders on a page
// opened from disk, where entries refuse to read), an entry, the plain file.
// Everything the drop offers is taken inside the drop event: later the
// browser empties it.
function droppedFiles(dataTransfer) {
  const dropped = [...dataTransfer.items].filter((item) => item.kind === "file");
  const plain = [...dataTransfer.files];
  const ways = dropped.map((item, i) => ({
    handle: item.getAsFileSystemHandle?.() ?? null,
    entry: item.webkitGetAsEntry?.() ?? null,
    file: plain[i] ?? item.getAsFile(),
  }));
  return Promise.all(ways.map(async ({ handle, entry, file }) => {
    try {
      const got = await handle;
      if (got) return await handleFiles(got, "");
    } catch {}  // go on with the next way
    try {
      if (entry) return await entryFiles(entry, "");
    } catch {}
    return file ? [{ path: file.name, file }] : [];
  })).then((lists) => lists.flat());
}

// --- Saving ------------------------------------------------------------------

function saveBlob(blob, name) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

const withExtension = (path, extension) => path.replace(/(\.[^./]*)?$/, extension);
const cbfOptions = () => ({ variant: $("variant").value });
const ZIP_NAME = "cbf-pictures.zip";
// Each ZIP file of a save without a file picker stays under this many
// bytes: the browser holds it whole until it is downloaded, and refuses
// Blobs past about 0.5 GB in all.
const PART_BYTES = 128 * 2 ** 20;
let saving = false;

// Where a save writes. add() resolves once the file is written as far as
// the browser tells; saved() is how many are confirmed on disk; needsCrc
// says whether add() takes each file's CRC-32 (a ZIP's target), which the
// workers then compute.
function folderTarget(folder) {
  const folders = new Map([["", Promise.resolve(folder)]]);
  const folderOf = (path) => {
    if (!folders.has(path)) {
      const cut = path.lastIndexOf("/");
      folders.set(path, folderOf(cut < 0 ? "" : path.slice(0, cut))
        .then((parent) => parent.getDirectoryHandle(path.slice(cut + 1), { create: true })));
    }
    return folders.get(path);
  };
  let written = 0;
  return {
    where: folder.name,
    async add(name, { file }) {
      const cut = name.lastIndexOf("/");
      const handle = await (await folderOf(cut < 0 ? "" : name.slice(0, cut))).getFileHandle(name.slice(cut + 1), { create: true });
      const writable = await handle.createWritable();
      try {
        await writable.write(file);
        await writable.close();
      } catch (error) {
        await writable.abort().catch(() => {});
        throw error;
      }
      ++written;
      return true;
    },
    async finish() {},
    async abort() {},
    saved: () => written,
    needsCrc: false,
    done: (n) => T.savedFolder(n, folder.name),
    stopped: (n) => T.stoppedFolder(n, folder.name),
    failed: (n, why) => T.failedFolder(n, folder.name, why),
    rowsSaved: false,
  };
}

// One ZIP file on disk, written as a stream; nothing of it counts until
// the browser has closed it.
async function zipFileTarget(handle) {
  // An empty file is one the picker made; it goes again when nothing is
  // saved in it. A file that was there keeps its old bytes.
  const made = (await handle.getFile()).size === 0;
  const writable = await handle.createWritable();
  const zip = new ZipWriter((bytes) => writable.write(bytes));
  let closed = false;
  return {
    where: handle.name,
    add: (name, { file, crc }, modified) => zip.add(name, file, crc, modified).then(() => false),
    async finish() {
      await zip.finish();
      await writable.close();
      closed = true;
    },
    async abort() {
      await writable.abort().catch(() => {});
      if (made) await handle.remove?.().catch(() => {});
    },
    saved: () => (closed ? zip.files : 0),
    needsCrc: true,
    done: (n) => T.savedZip(n, handle.name),
    stopped: () => T.stoppedZip,
    failed: (n, why) => T.failedZip(why),
    rowsSaved: true,
  };
}

// ZIP files of at most PART_BYTES handed to the browser's downloads one by
// one, where no picker writes to disk: the page cannot know they arrived.
function zipPartsTarget() {
  let chunks;
  let zip = null;
  let parts = 0;
  let handed = 0;
  let inPart = [];  // the items in the ZIP file being made
  const partName = (n) => ZIP_NAME.replace(".zip", `-${n}.zip`);
  const close = async () => {
    await zip.finish();
    saveBlob(new Blob(chunks, { type: "application/zip" }), partName(parts));
    handed += zip.files;
    zip = null;
    for (const item of inPart.splice(0)) {
      showResult(item, T.inPart(partName(parts)));
      item.row.classList.add("saved");
    }
  };
  return {
    where: partName(1),
    async add(name, { file, crc }, modified, item) {
      if (zip && zip.offset + ZipWriter.cost(name, file.length) + zip.directorySize > PART_BYTES) await close();
      if (!zip) {
        chunks = [];
        zip = new ZipWriter((bytes) => chunks.push(bytes.length > 65536 ? new Blob([bytes]) : bytes));
        ++parts;
      }
      await zip.add(name, file, crc, modified);
      inPart.push(item);
      return false;
    },
    async finish() {
      if (zip) await close();
    },
    async abort() {},
    saved: () => handed,
    needsCrc: true,
    done: (n) => T.savedParts(n, parts, partName(1)),
    stopped: (n) => T.stoppedParts(n, parts - (zip ? 1 : 0)),
    failed: (n, why) => T.failedZip(why),
    rowsSaved: false,
  };
}

const writeFailure = (error) => T.why[error?.name] ?? T.whyOther(error?.name ?? String(error));

// Converts every listed file that is not known bad, in the list's order,
// into `target`. At most a few files more than the workers are converted
// ahead of the one being written, so memory stays the same for any number
// of files; names and " (2)" suffixes follow the list's order.
async function saveInto(target) {
  // Files not looked at because of a Stop are saved too: the save reads them.
  const pending = (item) => !item.error || item.error.code === "Stopped";
  const todo = items.filter(pending);
  const options = { format: $("zip-format").value, ...cbfOptions(), crc: target.needsCrc };
  const ahead = pool.size + 4;
  // Names taken, in lower case: every listed file's, so that no output
  // replaces an input saved into the folder it came from; then each output's.
  const names = new Set(items.map((item) => item.path.toLowerCase()));
  const done = [];  // items written
  const run = { total: todo.length, written: 0 };
  let leftOut = items.length - todo.length;
  for (const item of todo) item.row.classList.remove("saved");
  let stopped = false;
  let failure = null;
  saving = true;
  ++status.running;
  status.total = todo.length;
  status.done = 0;
  showStatus(T.writing(0, todo.length));
  const answers = [];
  let next = 0;
  const stopsBefore = pool.stops;
  const stoppedSince = () => pool.stops !== stopsBefore;
  const order = () => {
    while (!stoppedSince() && next < todo.length && answers.length < ahead) {
      const item = todo[next++];
      answers.push(pool.run("save", item.file, options).then((answer) => ({ item, answer }), (error) => ({ item, error })));
    }
  };
  order();
  while (answers.length > 0) {
    const { item, answer, error } = await answers.shift();
    order();
    stopped ||= stoppedSince() && !failure;
    if (error?.code === "Stopped" || stopped || failure) continue;
    if (error) {
      item.error = error;
      showItem(item);
      ++leftOut;
    } else {
      let name = withExtension(item.path, answer.extension);
      for (let n = 2; names.has(name.toLowerCase()); ++n) name = withExtension(item.path, ` (${n})${answer.extension}`);
      names.add(name.toLowerCase());
      try {
        if (await target.add(name, answer, item.file.lastModified || Date.now(), item)) {
          showResult(item, T.saved);
          item.row.classList.add("saved");
        }
        done.push(item);
      } catch (writeError) {
        failure = writeError;
        pool.stop();
      }
    }
    status.done = ++run.written;
    showStatus(T.writing(run.written, run.total));
  }
  // A stop while the last file was being written.
  stopped ||= stoppedSince() && !failure;
  if (!stopped && !failure) {
    try {
      await target.finish();
    } catch (error) {
      failure = error;
    }
  }
  if (stopped || failure) await target.abort();
  // Rows of files written into a ZIP say "saved" once the ZIP is; the
  // others say what became of them.
  const whole = target.rowsSaved && target.saved() > 0;
  if (whole) await markRows(done, T.saved);
  if (stopped || failure) {
    await markRows(todo.filter((item) => pending(item) && !(item.row.classList.contains("saved") || whole)),
                   stopped ? T.stopped : T.notSaved);
  }
  saving = false;
  --status.running;
  status.done = status.total = 0;
  const saved = target.saved();
  if (failure) showStatus(target.failed(saved, writeFailure(failure)));
  else if (stopped) showStatus(target.stopped(saved));
  else showStatus(target.done(saved) + T.leftOut(leftOut));
}

async function markRows(list, text) {
  let started = performance.now();
  for (const item of list) {
    showResult(item, text);
    if (performance.now() - started > SLICE_MS) {
      await breathe();
      started = performance.now();
    }
  }
}

// Starts a save on a click: the picker is asked first, while the click
// still allows it. A closed picker saves nothing and says so; a picker that
// fails says so in `failed(why)`, the words of its kind of save.
async function startSave(pick, failed) {
  if (saving) return;
  saving = true;
  showStatus("");
  let target;
  try {
    target = await pick();
  } catch (error) {
    saving = false;
    return showStatus(error?.name === "AbortError" ? T.canceled : failed(writeFailure(error)));
  }
  await saveInto(target);
}

const zipTypes = [{ description: "ZIP", accept: { "application/zip": [".zip"] } }];

// --- The viewer --------------------------------------------------------------

const viewer = { item: null, zoom: 1 };
// Zoom steps, each about 1.5 or 1.33 times the one before.
const ZOOMS = [1 / 32, 1 / 24, 1 / 16, 1 / 12, 1 / 8, 1 / 6, 1 / 4, 1 / 3, 1 / 2, 2 / 3, 1, 1.5, 2, 3, 4, 6, 8, 12, 16, 24, 32];

function setZoom(zoom) {
  const canvas = $("view");
  viewer.zoom = Math.min(32, Math.max(1 / 32, zoom));
  canvas.style.width = `${canvas.width * viewer.zoom}px`;
  canvas.style.height = `${canvas.height * viewer.zoom}px`;
  $("zoom-level").textContent = `${Math.round(viewer.zoom * 100)} %`;
}

const zoomIn = () => setZoom(ZOOMS.find((z) => z > viewer.zoom * 1.001) ?? 32);
const zoomOut = () => setZoom(ZOOMS.findLast((z) => z < viewer.zoom / 1.001) ?? 1 / 32);

function fitZoom() {
  const box = $("view-box");
  const canvas = $("view");
  if (canvas.width * canvas.height === 0) return setZoom(1);
  setZoom(Math.min(1, box.clientWidth / canvas.width, box.clientHeight / canvas.height));
}

async function openViewer(item) {
  viewer.item = item;
  $("view-title").textContent = item.path;
  const cbf = item.kind === "cbf";
  $("save-png").hidden = $("save-bmp").hidden = !cbf;
  $("save-cbf").hidden = cbf;
  $("view-status").textContent = "";
  $("viewer").showModal();
  // The picture shown before goes at once: it is not this one.
  const canvas = $("view");
  canvas.width = canvas.height = 0;
  canvas.setAttribute("aria-label", item.path);
  fitZoom();
  try {
    const { width, height, data } = await pool.run("pixels", item.file);
    if (viewer.item !== item) return;  // another picture was opened meanwhile
    canvas.width = width;
    canvas.height = height;
    if (width * height > 0) canvas.getContext("2d").putImageData(new ImageData(data, width, height), 0, 0);
    canvas.setAttribute("aria-label", `${item.path}, ${width} × ${height}`);
    fitZoom();
  } catch (error) {
    if (viewer.item === item) $("view-title").textContent = `${item.path}: ${reasonText(error)}`;
  }
}

// One picture from the viewer: into a file the user picks where the browser
// has a file picker (asked first, while the click allows it), else a download.
async function saveOne(job, extension) {
  const item = viewer.item;
  const name = withExtension(item.path.split("/").pop(), extension);
  const say = (text) => ($("view-status").textContent = text);
  say("");
  let handle = null;
  if (typeof window.showSaveFilePicker === "function") {
    try {
      handle = await window.showSaveFilePicker({ id: "cbf-save", suggestedName: name });
    } catch (error) {
      return say(error?.name === "AbortError" ? T.canceledOne : T.failedOne(writeFailure(error)));
    }
  }
  let file;
  try {
    ({ file } = await pool.run(job, item.file, cbfOptions()));
  } catch (error) {
    return say(T.failedOne(reasonText(error)));
  }
  if (!handle) return saveBlob(new Blob([file]), name);
  try {
    const writable = await handle.createWritable();
    await writable.write(file);
    await writable.close();
    say(T.savedOne(handle.name));
  } catch (error) {
    say(T.failedOne(writeFailure(error)));
  }
}

// --- Wiring ------------------------------------------------------------------

function translate() {
  document.documentElement.lang = language;
  document.title = T.title;
  for (const element of document.querySelectorAll("[data-t]")) element.textContent = T[element.dataset.t];
  for (const element of document.querySelectorAll("[data-t-label]"))
    element.setAttribute("aria-label", T[element.dataset.tLabel]);
}

function wire() {
  translate();
  const chosen = (input) => {
    const found = [...input.files].map((file) => ({ path: file.webkitRelativePath || file.name, file }));
    input.value = "";
    addFiles(found);
  };
  $("files").onchange = () => chosen($("files"));
  $("folder").onchange = () => chosen($("folder"));
  // The whole page takes drops; the drop zone shows it.
  const drop = document.body;
  drop.ondragover = (event) => {
    event.preventDefault();
    drop.classList.add("over");
  };
  drop.ondragleave = (event) => {
    if (!event.relatedTarget) drop.classList.remove("over");
  };
  drop.ondrop = (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    droppedFiles(event.dataTransfer).then(addFiles);
  };
  $("stop").onclick = () => pool.stop();
  const folderPicker = typeof window.showDirectoryPicker === "function";
  const filePicker = typeof window.showSaveFilePicker === "function";
  $("save-folder").hidden = !folderPicker;
  $("save-folder").onclick = () =>
    startSave(async () => folderTarget(await window.showDirectoryPicker({ id: "cbf-save", mode: "readwrite" })),
              T.failedPickFolder);
  if (!filePicker) $("save-zip").textContent = T.saveZipParts;
  $("save-zip").onclick = () => startSave(filePicker
    ? async () => zipFileTarget(await window.showSaveFilePicker({ id: "cbf-save", suggestedName: ZIP_NAME, types: zipTypes }))
    : async () => zipPartsTarget(), T.failedZip);
  $("clear").onclick = () => {
    pool.stop();
    for (const item of items.splice(0)) if (item.thumbnail) URL.revokeObjectURL(item.thumbnail);
    $("rows").replaceChildren();
    showStatus("");
  };
  $("zoom-in").onclick = zoomIn;
  $("zoom-out").onclick = zoomOut;
  $("zoom-fit").onclick = fitZoom;
  $("zoom-level").onclick = () => setZoom(1);
  $("save-png").onclick = () => saveOne("png", ".png");
  $("save-bmp").onclick = () => saveOne("bmp", ".bmp");
  $("save-cbf").onclick = () => saveOne("cbf", ".cbf");
  $("close").onclick = () => $("viewer").close();
  $("viewer").onkeydown = (event) => {
    if (event.key === "+" || event.key === "=") zoomIn();
    else if (event.key === "-") zoomOut();
    else if (event.key === "0") setZoom(1);
  };
  showStatus("");
}

wire();
