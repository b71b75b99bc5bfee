// The playground's page: an editor whose colours, warnings, value, tokens
// and formatting come from the engine itself, run in a Web Worker so that
// typing never waits; state kept in the link's fragment.  Nothing is sent
// anywhere: the engine, the guide's sections and the examples are in this
// file.
import { EditorView, Decoration, ViewPlugin, keymap, lineNumbers } from "@codemirror/view";
import { EditorState, StateEffect, StateField, RangeSetBuilder } from "@codemirror/state";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { lintGutter, setDiagnostics } from "@codemirror/lint";
import engineSource from "vork-engine-source";
import data from "vork-page-data";

const LISTED = 1000;  // warnings listed and marked; ten times as many tokens listed
const SHOWN = 1 << 20;  // the most of a pane's text shown

function shortened(text, most = SHOWN) {
  return text.length > most ? text.slice(0, most) + `\n... (${text.length} characters in all)`
                            : text;
}

// ---------------------------------------------------------------------------
// The engine, on a worker made from this file's own text (a page opened
// from file:// may not load a worker's script from a path).

// Its helpers come as arguments: the function is sent as its text.
function workerMain(pyRepr, shortened, most) {
  const ready = VorkEngine();
  self.onmessage = async (event) => {
    const engine = await ready;
    const { id, bytes, calls } = event.data;
    const input = engine._malloc(bytes.length || 1);
    engine.HEAPU8.set(bytes, input);
    const results = {};
    const moved = [];
    for (const asked of calls) {
      // a call's name, or [name, its further arguments]: a str is passed
      // as a C string
      const [call, ...args] = Array.isArray(asked) ? asked : [asked];
      const strings = [];
      const passed = args.map((a) => {
        if (typeof a !== "string") return a;
        const s = new TextEncoder().encode(a + "\0");
        const at = engine._malloc(s.length);
        engine.HEAPU8.set(s, at);
        strings.push(at);
        return at;
      });
      const r = engine["_vork_" + call](input, bytes.length, ...passed);
      strings.forEach((at) => engine._free(at));
      const at = engine._vork_result_data(r);
      const out = engine.HEAPU8.slice(at, at + engine._vork_result_size(r));
      results[call] = { ok: engine._vork_result_ok(r) === 1, bytes: out };
      engine._vork_result_free(r);
      moved.push(out.buffer);
      if (call === "load") {
        // The value's panes made here, off the page's thread.
        const loaded = JSON.parse(new TextDecoder().decode(out));
        results[call].error = loaded.error;
        if (!loaded.error) {
          results[call].json = shortened(JSON.stringify(loaded.value, null, 2), most);
          results[call].repr = shortened(pyRepr(loaded.value), most);
        }
      }
      if (call === "tokens" && results[call].ok) {
        // As three arrays handed over whole: a large file's tokens would
        // cost the page's thread more as JSON.
        const list = JSON.parse(new TextDecoder().decode(out)).tokens;
        const kinds = [], codes = new Uint8Array(list.length);
        const starts = new Uint32Array(list.length), ends = new Uint32Array(list.length);
        list.forEach(([kind, start, end], i) => {
          let k = kinds.indexOf(kind);
          if (k < 0) k = kinds.push(kind) - 1;
          codes[i] = k;
          starts[i] = start;
          ends[i] = end;
        });
        results[call] = { ok: true, bytes: out, kinds, codes, starts, ends };
        moved.push(codes.buffer, starts.buffer, ends.buffer);
      }
    }
    engine._free(input);
    self.postMessage({ id, results }, moved);
  };
}

const worker = new Worker(URL.createObjectURL(new Blob(
  [engineSource, "\n(", workerMain.toString(), ")(", pyRepr.toString(), ", ",
   shortened.toString(), ", ", String(SHOWN), ");\n"], { type: "text/javascript" })));
let asked = 0;
const waiting = new Map();
worker.onmessage = (event) => {
  const done = waiting.get(event.data.id);
  waiting.delete(event.data.id);
  if (done) done(event.data.results);
};

function ask(text, calls) {
  return askBytes(new TextEncoder().encode(text), calls);
}

function askBytes(bytes, calls) {
  const id = ++asked;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    worker.postMessage({ id, bytes, calls });
  });
}

const utf8 = new TextDecoder();
const asJson = (result) => JSON.parse(utf8.decode(result.bytes));

// ---------------------------------------------------------------------------
// Places: the engine counts bytes, the editor UTF-16 units.

function byteIndex(text, byteLength) {
  // byte offset -> unit offset: the same for ASCII text
  if (byteLength === text.length) return { ascii: true, unitOf: (byte) => byte };
  const bytesAt = [];
  let b = 0;
  for (let i = 0; i < text.length; i++) {
    bytesAt.push(b);
    const c = text.codePointAt(i);
    b += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (c >= 0x10000) { bytesAt.push(b); i++; }
  }
  bytesAt.push(b);
  const unitOf = (byte) => {
    let lo = 0, hi = bytesAt.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (bytesAt[mid] <= byte) lo = mid; else hi = mid - 1;
    }
    return lo;
  };
  return { unitOf };
}

// A warning's (line, column), columns counted in bytes with the engine's
// tab stops, as an offset of the editor's text.
function offsetOf(doc, index, line, column) {
  const l = doc.line(Math.min(Math.max(line, 1), doc.lines));
  const bytes = new TextEncoder().encode(l.text);
  let col = 1, at = 0;
  while (at < bytes.length && col < column) {
    col = bytes[at] === 9 ? Math.floor((col - 1) / data.tabStop) * data.tabStop + data.tabStop + 1
                          : col + 1;
    at++;
  }
  if (index.ascii) return l.from + at;
  const start = new TextEncoder().encode(doc.sliceString(0, l.from)).length;
  return index.unitOf(start + at);
}

// ---------------------------------------------------------------------------
// Colours from the engine's tokens.

const setTokens = StateEffect.define();
const tokenMarks = StateField.define({
  create: () => Decoration.none,
  update(marks, tr) {
    marks = marks.map(tr.changes);
    for (const e of tr.effects) if (e.is(setTokens)) marks = e.value;
    return marks;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// The last analysis's tokens, while the text is still theirs: only what is
// in view is coloured, so a large file costs no more than a screenful.
let shown = null;  // { generation, index, tokens }
let generation = 0;  // counts the changes of the text

function tokenDecorations(view) {
  const builder = new RangeSetBuilder();
  if (!shown || shown.generation !== generation) return builder.finish();
  const { index, tokens } = shown;
  const { kinds, codes, starts, ends } = tokens;
  const marks = kinds.map((k) => Decoration.mark({ class: "tok-" + k }));
  const plain = new Set(["whitespace", "punctuation"].map((k) => kinds.indexOf(k)));
  for (const { from, to } of view.visibleRanges) {
    // the first token that ends after from (the offsets are bytes, in order)
    let lo = 0, hi = starts.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (index.unitOf(ends[mid]) <= from) lo = mid + 1; else hi = mid;
    }
    for (let i = lo; i < starts.length; i++) {
      const a = index.unitOf(starts[i]);
      if (a >= to) break;
      const b = index.unitOf(ends[i]);
      if (!plain.has(codes[i]) && b > a) builder.add(a, b, marks[codes[i]]);
    }
  }
  return builder.finish();
}

function colourVisible() {
  view.dispatch({ effects: setTokens.of(tokenDecorations(view)) });
}

// ---------------------------------------------------------------------------
// The panes

function chosenRules() {
  const list = (id) => document.getElementById(id).value.split(",").map((s) => s.trim())
    .filter((s) => s);
  return { select: list("select"), ignore: list("ignore") };
}

function kept(rule) {
  const { select, ignore } = chosenRules();
  const all = (names) => names.includes("all");
  if (select.length && !all(select) && !select.includes(rule)) return false;
  return !(all(ignore) || ignore.includes(rule));
}

// A value as Python's repr() prints it.
function pyRepr(v) {
  if (Array.isArray(v)) return "[" + v.map(pyRepr).join(", ") + "]";
  if (typeof v === "number") return String(v);
  if (typeof v === "object") {
    return "{" + Object.entries(v).map(([k, x]) => pyRepr(k) + ": " + pyRepr(x)).join(", ") + "}";
  }
  const quote = v.includes("'") && !v.includes('"') ? '"' : "'";
  let out = quote;
  for (const ch of v) {
    const c = ch.codePointAt(0);
    if (ch === quote || ch === "\\") out += "\\" + ch;
    else if (ch === "\n") out += "\\n";
    else if (ch === "\r") out += "\\r";
    else if (ch === "\t") out += "\\t";
    else if (c < 0x20 || c === 0x7f) out += "\\x" + c.toString(16).padStart(2, "0");
    else if (c >= 0xd800 && c <= 0xdfff) out += "\\u" + c.toString(16).padStart(4, "0");
    else out += ch;
  }
  return out + quote;
}

function choosePane(name) {
  for (const b of document.querySelectorAll("#panes nav button, .pane")) {
    b.classList.remove("chosen");
  }
  document.querySelector(`#panes nav button[data-pane=${name}]`).classList.add("chosen");
  document.getElementById(name).classList.add("chosen");
}

// A control put in a warning's list item: what it does is its own, not
// the item's.
function control(item, tag, text, act) {
  const element = document.createElement(tag);
  element.textContent = text;
  element.onclick = (event) => {
    event.stopPropagation();
    act();
  };
  item.appendChild(element);
  return element;
}

function show(id, text) {
  document.getElementById(id).textContent = shortened(text);
}

let view;
let latest = 0;
let timer = 0;  // the analysis a change asks for, after a pause
let analysing = Promise.resolve();  // the analysis last begun

function analyse() {
  analysing = analysed();
  return analysing;
}

// Once no change waits for its analysis and the last one is done.
async function settled() {
  for (;;) {
    const seen = latest;
    await new Promise((resolve) => setTimeout(resolve, 200));
    await analysing;
    if (!timer && seen === latest) return;
  }
}

async function analysed() {
  const text = view.state.doc.toString();
  const mine = ++latest;
  const bytes = new TextEncoder().encode(text);
  const asOf = generation;
  const results = await askBytes(bytes, ["load", "lints", "tokens"]);
  if (mine !== latest) return;  // the text changed meanwhile
  const index = byteIndex(text, bytes.length);
  const doc = view.state.doc;
  const diagnostics = [];
  const list = document.getElementById("warning-list");
  list.textContent = "";
  const status = document.getElementById("status");
  status.textContent = "";
  const loaded = results.load;
  if (loaded.error) {
    const e = loaded.error;
    const from = e.line > 0 ? offsetOf(doc, index, e.line, e.column) : 0;
    diagnostics.push({ from, to: Math.min(from + 1, doc.length), severity: "error",
                       message: e.message, source: "ParseError" });
    status.textContent = `ParseError at ${e.line}:${e.column}: ${e.message}`;
    show("value", "");
    show("python", "");
  } else {
    show("value", loaded.json);
    show("python", loaded.repr);
  }
  const linted = asJson(results.lints);
  let listed = 0;
  for (const [rule, message, line, column] of linted.warnings || []) {
    if (!kept(rule)) continue;
    if (++listed > LISTED) {
      const more = document.createElement("li");
      more.textContent = `and more: the first ${LISTED} are listed and marked`;
      list.appendChild(more);
      break;
    }
    const from = offsetOf(doc, index, line, column);
    const section = data.guide[rule] || "";
    const fixable = data.fixable.includes(rule);
    diagnostics.push({ from, to: Math.max(from, Math.min(doc.lineAt(from).to, from + 1)),
                       severity: "warning", source: rule,
                       message: `${message} [${rule}]\n\n${section.split("\n\n")[0]}`,
                       actions: fixable ? [{ name: "Fix", apply: () => fixOne(rule, line, column) }]
                                        : [] });
    const item = document.createElement("li");
    const said = document.createElement("span");
    said.textContent = `${line}:${column}: ${message} [${rule}]`;
    item.appendChild(said);
    item.dataset.rule = rule;
    if (fixable) control(item, "button", "Fix", () => fixOne(rule, line, column)).className = "fix";
    item.onclick = () => view.dispatch({ selection: { anchor: from }, scrollIntoView: true });
    if (section) {
      control(item, "a", "the rule's section", () => {
        choosePane("guide");
        document.getElementById("rule-" + rule).scrollIntoView();
      }).href = "javascript:void 0";
    }
    list.appendChild(item);
  }
  const tokens = results.tokens;
  if (tokens.ok) {
    shown = { generation: asOf, index, tokens };
    colourVisible();
    const lines = [];
    for (let i = 0; i < Math.min(tokens.starts.length, LISTED * 10); i++) {
      lines.push(`${tokens.kinds[tokens.codes[i]]} ${tokens.starts[i]} ${tokens.ends[i]}`);
    }
    if (tokens.starts.length > lines.length) lines.push(`... ${tokens.starts.length} in all`);
    show("tokens", lines.join("\n"));
  }
  view.dispatch(setDiagnostics(view.state, diagnostics));
  saveState(text);
}

async function format() {
  const text = view.state.doc.toString();
  const { reformat } = await ask(text, ["reformat"]);
  if (!reformat.ok) {
    const why = asJson(reformat).error.message;
    document.getElementById("status").textContent = "cannot format: " + why;
    return;
  }
  const formatted = utf8.decode(reformat.bytes);
  show("formatted", formatted);
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: formatted } });
}

// The fixes that vork-check --lint --fix makes: one warning's alone, or
// those of every rule chosen; each kept only when the value stays.

async function fixOne(rule, line, column) {
  const text = view.state.doc.toString();
  const status = document.getElementById("status");
  const { fix_edit: result } = await ask(text, [["fix_edit", rule, line, column]]);
  const edit = result.ok && asJson(result).edit;
  if (view.state.doc.toString() !== text) return;  // changed meanwhile: the list is redone
  if (!edit) {
    status.textContent = `no fix keeps the value at ${line}:${column} [${rule}]`;
    return;
  }
  const [start, end, replacement, what] = edit;
  const index = byteIndex(text, new TextEncoder().encode(text).length);
  view.dispatch({ changes: { from: index.unitOf(start), to: index.unitOf(end),
                             insert: replacement } });
  status.textContent = `fixed: ${what} [${rule}]`;
}

async function fixAll() {
  const text = view.state.doc.toString();
  const status = document.getElementById("status");
  const rules = data.fixable.filter(kept).join(",");
  const { fix: result } = await ask(text, [["fix", rules]]);
  if (view.state.doc.toString() !== text) return;
  if (!result.ok) {
    status.textContent = "cannot fix: " + asJson(result).error.message;
    return;
  }
  // a JSON line of what was done, then the fixed text
  const newline = result.bytes.indexOf(10);
  const { made } = JSON.parse(utf8.decode(result.bytes.subarray(0, newline)));
  const fixed = utf8.decode(result.bytes.subarray(newline + 1));
  if (made.length) {
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: fixed } });
  }
  status.textContent = made.length ? `fixed ${made.length}: ` +
    made.map(([rule, what]) => `${what} [${rule}]`).join("; ") : "nothing to fix";
}

// ---------------------------------------------------------------------------
// The link: the text and the choices, compressed, in the fragment.

async function packed(state) {
  const stream = new Blob([JSON.stringify(state)]).stream()
    .pipeThrough(new CompressionStream("deflate-raw"));
  const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

async function unpacked(fragment) {
  const s = atob(fragment.replace(/-/g, "+").replace(/_/g, "/"));
  const bytes = Uint8Array.from(s, (c) => c.charCodeAt(0));
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate-raw"));
  return JSON.parse(await new Response(stream).text());
}

let saving = Promise.resolve();
function saveState(text) {
  saving = packed({ text, ...chosenRules() }).then((p) => {
    window.history.replaceState(null, "", "#" + p);
  });
}

// ---------------------------------------------------------------------------

async function start() {
  let state = { text: data.examples[0] || "", select: [], ignore: [] };
  if (location.hash.length > 1) {
    try {
      state = await unpacked(location.hash.slice(1));
    } catch (e) {
      document.getElementById("status").textContent = "the link holds no state: " + e;
    }
  }
  document.getElementById("select").value = (state.select || []).join(", ");
  document.getElementById("ignore").value = (state.ignore || []).join(", ");
  document.getElementById("version").textContent = "engine " + data.version;
  view = new EditorView({
    parent: document.getElementById("editor"),
    state: EditorState.create({
      doc: state.text,
      extensions: [lineNumbers(), history(), keymap.of([...defaultKeymap, ...historyKeymap]),
                   lintGutter(), tokenMarks,
                   EditorView.updateListener.of((u) => {
                     if (u.docChanged) {
                       generation++;
                       clearTimeout(timer);
                       timer = setTimeout(() => {
                         timer = 0;
                         analyse();
                       }, 150);
                     } else if (u.viewportChanged && shown && shown.generation === generation) {
                       requestAnimationFrame(colourVisible);
                     }
                   })],
    }),
  });
  const examples = document.getElementById("examples");
  data.examples.forEach((text, i) => {
    const option = document.createElement("option");
    option.value = String(i);
    option.textContent = `${i + 1}: ${text.split("\n")[0].slice(0, 30)}`;
    examples.appendChild(option);
  });
  examples.onchange = () => view.dispatch({
    changes: { from: 0, to: view.state.doc.length, insert: data.examples[+examples.value] } });
  for (const id of ["select", "ignore"]) document.getElementById(id).oninput = analyse;
  document.getElementById("format").onclick = format;
  document.getElementById("fix-all").onclick = fixAll;
  document.getElementById("share").onclick = async () => {
    saveState(view.state.doc.toString());
    await saving;
    document.getElementById("status").textContent = "the link holds the text and the choices";
  };
  for (const button of document.querySelectorAll("#panes nav button")) {
    button.onclick = () => choosePane(button.dataset.pane);
  }
  const guide = document.getElementById("guide");
  for (const [rule, text] of Object.entries(data.guide)) {
    const heading = document.createElement("h2");
    heading.id = "rule-" + rule;
    heading.textContent = rule;
    const body = document.createElement("p");
    body.textContent = text;
    guide.append(heading, body);
  }
  await analyse();
  await saving;
  document.body.dataset.ready = "yes";
}

// For the browser test: the page's own parts.
window.playground = { get view() { return view; }, analyse, settled, format, fixAll, ask, askBytes,
                      get saving() { return saving; } };
start();
