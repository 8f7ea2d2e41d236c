// The page: a list of dropped or chosen files, each looked at by a pool of
// workers; a viewer; saving one picture or all of them as one ZIP. Nothing
// leaves the computer: the page's policy allows no request at all.
"use strict";

const TEXTS = {
  en: {
    title: "CBF pictures", privacy: "Everything happens in this browser: no file leaves your computer, and the page makes no network request.",
    drop: "Drop CBF pictures or whole folders here, or choose them. PNG and BMP pictures become CBF files.",
    chooseFiles: "Choose files…", chooseFolder: "Choose a folder…", variant: "CBF files from PNG and BMP:",
    auto: "the smaller of CBF1 and CBF3", saveAll: "Save everything as ZIP", zipFormat: "CBF pictures in the ZIP as:",
    stop: "Stop", clear: "Clear the list", picture: "Picture", name: "Name", kind: "Kind", size: "Size", result: "Result",
    waiting: "waiting", ready: "ready", stopped: "stopped", toCbf: "becomes CBF",
    progress: (done, total) => `${done} of ${total} files`, zipDone: (n) => `${n} files saved in the ZIP`,
    open: (name) => `Open ${name}`, close: "Close", zoomIn: "Zoom in", zoomOut: "Zoom out", fit: "Fit",
    savePng: "Save PNG", saveBmp: "Save BMP", saveCbf: "Save CBF", bytes: (n) => `${n.toLocaleString("en")} bytes`,
    codes: { Unreadable: "neither a CBF picture nor a PNG or BMP picture this browser can read" },  // others: the library's words
  },
  ja: {
    title: "CBF 画像", privacy: "処理はすべてこのブラウザーの中で行われます。ファイルがコンピューターの外に出ることはなく、ネットワークへの通信も一切ありません。",
    drop: "CBF 画像やフォルダーをここにドロップするか、選んでください。PNG と BMP の画像は CBF ファイルになります。",
    chooseFiles: "ファイルを選ぶ…", chooseFolder: "フォルダーを選ぶ…", variant: "PNG・BMP から作る CBF:",
    auto: "CBF1 と CBF3 の小さい方", saveAll: "すべてを ZIP で保存", zipFormat: "ZIP に入れる CBF 画像の形式:",
    stop: "中止", clear: "一覧を消す", picture: "画像", name: "名前", kind: "種類", size: "大きさ", result: "結果",
    waiting: "待機中", ready: "読み込み済み", stopped: "中止しました", toCbf: "CBF にします",
    progress: (done, total) => `${total} 個中 ${done} 個`, zipDone: (n) => `${n} 個のファイルを ZIP に保存しました`,
    open: (name) => `${name} を開く`, close: "閉じる", zoomIn: "拡大", zoomOut: "縮小", fit: "全体",
    savePng: "PNG で保存", saveBmp: "BMP で保存", saveCbf: "CBF で保存", bytes: (n) => `${n.toLocaleString("ja")} バイト`,
    codes: {
      OutOfMemory: "画像が大きすぎて、メモリーに入りません", NotCbf: "CBF 画像ではありません",
      ShortHeader: "CBF のヘッダーより短いファイルです", ShortStream: "圧縮データが途中で切れています",
      SizeOverflow: "画像の大きさがビットマップの限度を超えています", StreamTooSmall: "圧縮データが画像の大きさに比べて短すぎます",
      NotBlockAligned: "CBF1 の幅と高さは 8 の倍数でなければなりません", TruncatedReference: "圧縮データが参照の途中で終わっています",
      TooMuchData: "圧縮データの画素が画像より多すぎます", TooLittleData: "圧縮データの画素が画像より少なすぎます",
      PartialRunRecord: "ラン データが不完全なレコードで終わっています",
      Unreadable: "CBF 画像でも、このブラウザーで読める PNG・BMP 画像でもありません",
      NoPixels: "画素のない画像は PNG にできません",
    },
  },
};
const language = (navigator.languages?.[0] ?? navigator.language ?? "en").toLowerCase().startsWith("ja") ? "ja" : "en";
const T = TEXTS[language];
const reasonText = (error) => T.codes[error.code] ?? error.message;
const $ = (id) => document.getElementById(id);

// --- Workers -----------------------------------------------------------------

// One worker per processor, each doing one job at a time; jobs wait in
// order. stop() ends the workers at once and drops the waiting jobs.
class Pool {
  constructor(source) {
    this.url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
    this.size = Math.max(1, Math.min(navigator.hardwareConcurrency || 4, 16));
    this.idle = [];
    this.busy = new Map();  // worker -> its job
    this.waiting = [];
    this.count = 0;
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
      task?.reject({ code: "Unreadable", message: event.message });
      this.next();
    };
    return worker;
  }
  stop() {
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

// --- Progress ----------------------------------------------------------------

const progress = { done: 0, total: 0 };

function showProgress(note) {
  const bar = $("progress");
  bar.max = Math.max(progress.total, 1);
  bar.value = progress.done;
  $("progress-text").textContent = note ?? T.progress(progress.done, progress.total);
  $("stop").disabled = progress.done >= progress.total;
}

// Runs `work` for each of `items` on the pool, counted on the progress bar.
async function counted(items, work) {
  progress.total += items.length;
  showProgress();
  await Promise.all(items.map(async (item) => {
    try {
      await work(item);
    } finally {
      ++progress.done;
      showProgress();
    }
  }));
  if (progress.done >= progress.total) progress.done = progress.total = 0;
}

// --- The list ----------------------------------------------------------------

const items = [];  // { path, file, row, kind, variant, width, height, error }

function cell(row, text) {
  const td = row.insertCell();
  td.textContent = text;
  return td;
}

function addRow(item) {
  const row = $("list").tBodies[0].insertRow();
  item.row = row;
  const thumb = row.insertCell();
  thumb.className = "thumb";
  const name = row.insertCell();
  const button = document.createElement("button");
  button.className = "name";
  button.textContent = item.path;
  button.disabled = true;
  button.onclick = () => openViewer(item);
  name.append(button);
  cell(row, "");
  cell(row, T.bytes(item.file.size));
  cell(row, T.waiting).className = "result";
}

function showItem(item) {
  const [thumb, name, kind, , result] = item.row.cells;
  const button = name.firstChild;
  if (item.error) {
    item.row.classList.add("failed");
    result.textContent = item.error.code === "Stopped" ? T.stopped : reasonText(item.error);
    return;
  }
  kind.textContent = `${item.kind === "cbf" ? item.variant : item.kind.toUpperCase()} · ${item.width} × ${item.height}`;
  result.textContent = item.kind === "cbf" ? T.ready : T.toCbf;
  if (item.thumbnail) {
    const img = new Image();
    img.alt = "";
    img.src = item.thumbnail;
    thumb.append(img);
  }
  button.disabled = false;
  button.setAttribute("aria-label", T.open(item.path));
}

async function addFiles(files) {
  const added = files.map(({ path, file }) => ({ path, file }));
  for (const item of added) {
    items.push(item);
    addRow(item);
  }
  $("save-all").disabled = false;
  await counted(added, async (item) => {
    try {
      const answer = await pool.run("look", item.file);
      Object.assign(item, answer, { thumbnail: answer.thumbnail && URL.createObjectURL(answer.thumbnail) });
    } catch (error) {
      item.error = error;
    }
    showItem(item);
  });
}

// Every file below a dropped folder, with its path from the folder's parent.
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

// What a listed file becomes in a ZIP or when saved: [job, extension].
function outputOf(item, format) {
  return item.kind === "cbf" ? [format, `.${format}`] : ["cbf", ".cbf"];
}

async function saveAll() {
  const good = items.filter((item) => !item.error && item.kind);
  const format = $("zip-format").value;
  const parts = [];
  const zip = new fflate.Zip((error, chunk) => {
    if (!error) parts.push(new Blob([chunk]));
  });
  const names = new Set();
  let saved = 0;
  let stopped = false;
  // The files are stored as they are (PNG and CBF are compressed already),
  // each added as soon as a worker has made it: no more than a worker's
  // worth of pictures is held at once besides the ZIP.
  await counted(good, async (item) => {
    const [job, extension] = outputOf(item, format);
    let name = withExtension(item.path, extension);
    for (let n = 2; names.has(name); ++n) name = withExtension(item.path, ` (${n})${extension}`);
    names.add(name);
    try {
      const { file } = await pool.run(job, item.file, cbfOptions());
      const bytes = new Uint8Array(file instanceof Blob ? await file.arrayBuffer() : file);
      const entry = new fflate.ZipPassThrough(name);
      entry.mtime = item.file.lastModified || Date.now();
      zip.add(entry);
      entry.push(bytes, true);
      ++saved;
    } catch (error) {
      if (error.code === "Stopped") {
        stopped = true;
      } else {
        item.error = error;
        showItem(item);
      }
    }
  });
  // A stopped ZIP is not saved: it would look complete.
  if (stopped) return showProgress(T.stopped);
  zip.end();
  saveBlob(new Blob(parts, { type: "application/zip" }), "cbf-pictures.zip");
  showProgress(T.zipDone(saved));
}

// --- The viewer --------------------------------------------------------------

const viewer = { item: null, zoom: 1 };

function setZoom(zoom) {
  const canvas = $("view");
  viewer.zoom = Math.min(32, Math.max(1 / 32, zoom));
  canvas.style.width = `${canvas.width * viewer.zoom}px`;
  canvas.style.height = `${canvas.height * viewer.zoom}px`;
  $("zoom-level").textContent = `${Math.round(viewer.zoom * 100)} %`;
}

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
  $("viewer").showModal();
  const canvas = $("view");
  try {
    const { width, height, data } = await pool.run("pixels", item.file);
    canvas.width = width;
    canvas.height = height;
    if (width * height > 0) canvas.getContext("2d").putImageData(new ImageData(data, width, height), 0, 0);
    canvas.setAttribute("aria-label", `${item.path}, ${width} × ${height}`);
    fitZoom();
  } catch (error) {
    $("view-title").textContent = `${item.path}: ${reasonText(error)}`;
  }
}

async function saveOne(job, extension) {
  const item = viewer.item;
  try {
    const { file } = await pool.run(job, item.file, cbfOptions());
    saveBlob(file instanceof Blob ? file : new Blob([file]), withExtension(item.path.split("/").pop(), extension));
  } catch (error) {
    $("view-title").textContent = `${item.path}: ${reasonText(error)}`;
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
  showProgress("");
  const chosen = (input) => {
    const files = [...input.files].map((file) => ({ path: file.webkitRelativePath || file.name, file }));
    input.value = "";
    addFiles(files);
  };
  $("files").onchange = () => chosen($("files"));
  $("folder").onchange = () => chosen($("folder"));
  const drop = $("drop");
  drop.ondragover = (event) => {
    event.preventDefault();
    drop.classList.add("over");
  };
  drop.ondragleave = () => drop.classList.remove("over");
  drop.ondrop = async (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    const entries = [...event.dataTransfer.items].map((i) => i.webkitGetAsEntry?.()).filter(Boolean);
    const files = entries.length > 0
      ? (await Promise.all(entries.map((entry) => entryFiles(entry, "")))).flat()
      : [...event.dataTransfer.files].map((file) => ({ path: file.name, file }));
    addFiles(files);
  };
  $("stop").onclick = () => pool.stop();
  $("save-all").onclick = saveAll;
  $("clear").onclick = () => {
    pool.stop();
    for (const item of items.splice(0)) if (item.thumbnail) URL.revokeObjectURL(item.thumbnail);
    $("list").tBodies[0].replaceChildren();
    $("save-all").disabled = true;
  };
  $("zoom-in").onclick = () => setZoom(viewer.zoom * 2);
  $("zoom-out").onclick = () => setZoom(viewer.zoom / 2);
  $("zoom-fit").onclick = fitZoom;
  $("zoom-level").onclick = () => setZoom(1);
  $("save-png").onclick = () => saveOne("png", ".png");
  $("save-bmp").onclick = () => saveOne("bmp", ".bmp");
  $("save-cbf").onclick = () => saveOne("cbf", ".cbf");
  $("close").onclick = () => $("viewer").close();
  $("viewer").onkeydown = (event) => {
    if (event.key === "+" || event.key === "=") setZoom(viewer.zoom * 2);
    else if (event.key === "-") setZoom(viewer.zoom / 2);
    else if (event.key === "0") setZoom(1);
  };
}

wire();
