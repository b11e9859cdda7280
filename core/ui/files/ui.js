// The lane's shared screen furniture: a plain script (no build step) that defines global
// functions for the three screens. It knows nothing of baskets, prices or rules: those arrive as
// documents from the lane, and no screen computes with money.
/* eslint-disable no-unused-vars */
"use strict";

// ---- DOM helpers ----

// One element from markup, parsed through a template so that table rows and cells survive.
function el(markup) {
  const t = document.createElement("template");
  t.innerHTML = String(markup).trim();
  return t.content.firstElementChild;
}

// HTML escaping of any value; null and undefined are empty.
function esc(value) {
  if (value === null || value === undefined) return "";
  return String(value).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
}

// Sets a node's click handler and returns the node.
function on(node, handler) {
  if (node) node.onclick = handler;
  return node;
}

// ---- Repainting ----

const SHELL = Symbol("shell");

function region(key, builder) {
  return { key: String(key), builder, shell: false };
}

function shell(key, builder) {
  return { key: String(key), builder, shell: true };
}

// The markup of a node for comparison: class names as word lists without the entrance class.
function paintSignature(node) {
  if (node.nodeType !== 1) return node.nodeType === 3 ? "#text:" + node.textContent : "#node:" + node.nodeType;
  const copy = node.cloneNode(true);
  const all = [copy, ...copy.querySelectorAll("[class]")];
  for (const n of all) {
    if (!n.hasAttribute || !n.hasAttribute("class")) continue;
    const words = n.getAttribute("class").split(/\s+/).filter((w) => w && w !== "enter");
    if (words.length) n.setAttribute("class", words.join(" "));
    else n.removeAttribute("class");
    if (n.style && n.style.getPropertyValue("--i") !== "") {
      n.style.removeProperty("--i");
      if (!n.getAttribute("style")) n.removeAttribute("style");
    }
  }
  return copy.outerHTML;
}

function paintNodes(built) {
  if (built === null || built === undefined || built === false) return null;
  if (typeof built === "string" || typeof built === "number") return [document.createTextNode(String(built))];
  if (built.nodeType === 11) return Array.from(built.childNodes);
  return [built];
}

// Paints host with the ordered list of regions, replacing only what changed.
function paint(host, regions) {
  if (!host.__paint) host.__paint = new Map();
  const state = host.__paint;
  const wanted = [];
  const seen = new Set();
  for (const r of regions) {
    if (!r || seen.has(r.key)) continue;
    seen.add(r.key);
    const old = state.get(r.key);
    if (r.shell && old) {
      wanted.push(old);
      continue;
    }
    const nodes = paintNodes(r.builder());
    if (!nodes || nodes.length === 0) continue;
    const sigs = nodes.map(paintSignature);
    if (old && !old.shell && old.sigs.length === sigs.length && old.sigs.every((s, i) => s === sigs[i])) {
      wanted.push(old);
      continue;
    }
    const entry = { key: r.key, nodes, sigs, shell: r.shell };
    if (old) for (const n of old.nodes) n.remove();
    state.set(r.key, entry);
    wanted.push(entry);
  }
  for (const [key, entry] of state) {
    if (!seen.has(key) || !wanted.includes(entry)) {
      for (const n of entry.nodes) n.remove();
      state.delete(key);
    }
  }
  // Place the nodes in order, moving only those out of place.
  let cursor = host.firstChild;
  for (const entry of wanted) {
    for (const n of entry.nodes) {
      while (cursor && cursor !== n && !isPainted(state, cursor)) cursor = cursor.nextSibling;
      if (cursor === n) {
        cursor = cursor.nextSibling;
      } else {
        host.insertBefore(n, cursor);
      }
    }
  }
}

function isPainted(state, node) {
  for (const entry of state.values()) if (entry.nodes.includes(node)) return true;
  return false;
}

// Paints a list of like items, each a region keyed by keyOf.
function keyed(host, items, keyOf, builder) {
  paint(host, items.map((item, i) => region(keyOf(item, i), () => builder(item, i))));
}

// The staggered entrance: each node gets "enter" and its index (at most 12).
function stagger(nodes) {
  Array.from(nodes).forEach((n, i) => {
    if (!n || n.nodeType !== 1) return;
    n.classList.add("enter");
    n.style.setProperty("--i", String(Math.min(i, 12)));
  });
  return nodes;
}

// ---- Theme ----

let appliedThemeText = null;
let appliedThemeKeys = [];

function applyTheme(map) {
  const theme = map || {};
  const text = JSON.stringify(theme);
  if (text === appliedThemeText) return;
  appliedThemeText = text;
  const root = document.documentElement;
  for (const key of appliedThemeKeys) if (!(key in theme)) root.style.removeProperty(key);
  appliedThemeKeys = Object.keys(theme);
  for (const key of appliedThemeKeys) {
    const value = theme[key];
    if (value === "" || value === null || value === undefined) root.style.removeProperty(key);
    else root.style.setProperty(key, String(value));
  }
}

// ---- Icons ----

const ICONS = {
  check: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
  close: '<path d="M6 6l12 12M18 6L6 18"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  minus: '<path d="M5 12h14"/>',
  search: '<circle cx="11" cy="11" r="6.5"/><path d="M16 16l4.5 4.5"/>',
  cart: '<path d="M3 4h2.5l2.2 11h10.6l2-8H7"/><circle cx="9.5" cy="19.5" r="1.3"/><circle cx="17" cy="19.5" r="1.3"/>',
  card: '<rect x="3" y="5.5" width="18" height="13" rx="2.5"/><path d="M3 10h18M7 15h4"/>',
  qr: '<rect x="4" y="4" width="6" height="6" rx="1"/><rect x="14" y="4" width="6" height="6" rx="1"/><rect x="4" y="14" width="6" height="6" rx="1"/><path d="M14 14h2v2h-2zM18 18h2v2h-2zM14 20h2M20 14v2"/>',
  bell: '<path d="M6 16V11a6 6 0 0112 0v5l1.5 2h-15z"/><path d="M10 20.5a2 2 0 004 0"/>',
  id: '<rect x="3" y="5" width="18" height="14" rx="2.5"/><circle cx="9" cy="11" r="2.2"/><path d="M5.8 16c.7-1.6 1.8-2.4 3.2-2.4s2.5.8 3.2 2.4M14.5 10h4M14.5 13.5h3"/>',
  scale: '<path d="M5 20h14M12 4v16M6 8h12M6 8l-3 6a3 3 0 006 0zM18 8l-3 6a3 3 0 006 0z"/>',
  upload: '<path d="M12 16V4M7 9l5-5 5 5M4 16v3a1 1 0 001 1h14a1 1 0 001-1v-3"/>',
  trash: '<path d="M4 7h16M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13M10 11v5M14 11v5"/>',
  clock: '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>',
  alert: '<path d="M12 3.5l9.5 16.5h-19z"/><path d="M12 10v4.5M12 17.5v.01"/>',
  info: '<circle cx="12" cy="12" r="8.5"/><path d="M12 11v5.5M12 7.5v.01"/>',
  lock: '<rect x="5" y="10.5" width="14" height="9.5" rx="2"/><path d="M8 10.5V8a4 4 0 018 0v2.5"/>',
  logout: '<path d="M14 4.5H6a1 1 0 00-1 1v13a1 1 0 001 1h8M10 12h10M16.5 8.5L20 12l-3.5 3.5"/>',
  refresh: '<path d="M19.5 12a7.5 7.5 0 11-2.2-5.3M19.5 4.5v4h-4"/>',
  settings: '<circle cx="12" cy="12" r="3"/><path d="M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8"/>',
  tag: '<path d="M3.5 12.5V4.5a1 1 0 011-1h8l8 8-9 9z"/><circle cx="8" cy="8" r="1.4"/>',
  box: '<path d="M3.5 7.5L12 3.5l8.5 4v9L12 20.5l-8.5-4z"/><path d="M3.5 7.5L12 11.5l8.5-4M12 11.5v9"/>',
  receipt: '<path d="M6 3.5h12v17l-2-1.5-2 1.5-2-1.5-2 1.5-2-1.5-2 1.5z"/><path d="M9 8h6M9 11.5h6M9 15h4"/>',
  people: '<circle cx="9" cy="8.5" r="3"/><path d="M3.5 19c.8-3 2.8-4.5 5.5-4.5s4.7 1.5 5.5 4.5"/><circle cx="16.5" cy="9" r="2.4"/><path d="M16 14.5c2.3 0 3.8 1.3 4.5 3.8"/>',
  chevron: '<path d="M9.5 5.5L16 12l-6.5 6.5"/>',
  back: '<path d="M14.5 5.5L8 12l6.5 6.5"/>',
  ban: '<circle cx="12" cy="12" r="8.5"/><path d="M6 6l12 12"/>',
};

function icon(name, extra) {
  const body = ICONS[name] || ICONS.info;
  const cls = extra ? "i " + esc(extra) : "i";
  return `<svg class="${cls}" viewBox="0 0 24 24" aria-hidden="true" focusable="false">${body}</svg>`;
}

// ---- Product tiles ----

const TONES = [
  ["#e9f1ec", "#1d6046", "#bcd8c9"],
  ["#eceef4", "#3d4a68", "#c7cee0"],
  ["#f5eee3", "#7a5320", "#e0cdb0"],
  ["#eaeff3", "#2f5570", "#c2d4e0"],
  ["#f2ecf0", "#6c3f5c", "#dcc7d4"],
  ["#eef2e9", "#4a6127", "#cddcbd"],
];

// The tone index of a text: FNV-1a over its UTF-16 code units, folded, modulo 6.
function toneOf(text) {
  let h = 0x811c9dc5;
  const s = String(text ?? "");
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  h = (h ^ (h >>> 15)) >>> 0;
  return h % 6;
}

function monogram(name) {
  const words = String(name ?? "").trim().split(/\s+/).filter((w) => w && /\p{L}/u.test(w[0]));
  if (words.length === 0) return "?";
  if (words.length === 1) return Array.from(words[0]).slice(0, 2).join("").toUpperCase();
  return (Array.from(words[0])[0] + Array.from(words[1])[0]).toUpperCase();
}

function shotFor(item) {
  const it = item || {};
  if (it.photo) return `<img class="shot" src="${esc(it.photo)}" alt="" loading="lazy" decoding="async">`;
  const [bg, fg, line] = TONES[toneOf(it.group || it.sku || it.name || "")];
  return `<div class="mono" style="--mono-bg:${bg};--mono-fg:${fg};--mono-line:${line}">${esc(monogram(it.name))}</div>`;
}

// ---- Loading placeholders ----

function skeleton(kind, count) {
  const n = count === undefined ? 3 : count;
  let out = '<div class="skel-col">';
  for (let i = 0; i < n; i++) out += `<div class="skel ${esc(kind)}" style="animation-delay:${i * 90}ms"></div>`;
  return out + "</div>";
}

// ---- Money ----

// Formats an amount text the lane already made: 6000.00 shows as 6 000 ₸.
function tenge(amount) {
  let s = String(amount ?? "").trim();
  if (s === "") return "";
  let negative = false;
  if (s.startsWith("-")) {
    negative = true;
    s = s.slice(1);
  }
  const dot = s.indexOf(".");
  let whole = dot < 0 ? s : s.slice(0, dot);
  const fraction = dot < 0 ? "" : s.slice(dot + 1);
  let grouped = "";
  while (whole.length > 3) {
    grouped = "\u202f" + whole.slice(-3) + grouped;
    whole = whole.slice(0, -3);
  }
  grouped = whole + grouped;
  let out = (negative ? "\u2212" : "") + grouped;
  if (fraction !== "" && fraction !== "00") out += "," + fraction;
  return esc(out) + "\u00a0₸";
}

// ---- On-screen keyboard ----

const KB_LAYOUTS = {
  kk: { label: "ҚАЗ", rows: ["йцукенгшщзхъ", "фывапролджэ", "ячсмитьбю", "әғқңөұүһі"] },
  ru: { label: "РУС", rows: ["йцукенгшщзхъ", "фывапролджэ", "ячсмитьбю"] },
  en: { label: "ENG", rows: ["qwertyuiop", "asdfghjkl", "zxcvbnm"] },
};
const KB_SYMBOLS = [".,:;-_/\\@#", "!?()[]{}\"'", "+=*&%$₸~^|"];
const KB_TYPES = new Set(["text", "search", "password", "tel", "number", "email", "url"]);

function kbStorage(kind) {
  try {
    return kind === "session" ? window.sessionStorage : window.localStorage;
  } catch {
    return null;
  }
}

function kbRead(kind, key) {
  try {
    const s = kbStorage(kind);
    return s ? s.getItem(key) : null;
  } catch {
    return null;
  }
}

let kbPicked = (() => {
  const v = kbRead("local", "orvel.kbLayout");
  return v && KB_LAYOUTS[v] ? v : null;
})();

let kbState = null;

function kbTypable(node) {
  if (!node || node.tagName !== "INPUT") return false;
  if (node.readOnly || node.disabled) return false;
  const type = (node.getAttribute("type") || "text").toLowerCase();
  return KB_TYPES.has(type);
}

function keyboardForgetChoice() {
  kbPicked = null;
  try {
    const s = kbStorage("local");
    if (s) s.removeItem("orvel.kbLayout");
  } catch {
    /* storage refused: nothing to forget */
  }
}

// Turns the on-screen keyboard on for the page when asked always, on a touch screen, or when the
// console was opened from the lane's own screen. Returns whether it is on.
function useKeyboard(options) {
  const opts = options || {};
  let coarse = false;
  try {
    coarse = window.matchMedia("(pointer: coarse)").matches;
  } catch {
    coarse = false;
  }
  const fromLane = kbRead("session", "orvel.fromLane") === "1";
  if (!(opts.always || coarse || fromLane)) return false;
  if (kbState) {
    kbState.language = opts.language;
    return true;
  }
  const st = { target: null, layout: "ru", shift: false, symbols: false, language: opts.language, node: null, hideTimer: 0, observer: null };
  kbState = st;
  const node = document.createElement("div");
  node.className = "keyboard";
  node.setAttribute("role", "group");
  node.setAttribute("aria-label", "Экранная клавиатура");
  node.hidden = true;
  st.node = node;
  (document.body || document.documentElement).appendChild(node);

  const pickLayout = () => {
    if (kbPicked) return kbPicked;
    try {
      const lang = typeof st.language === "function" ? st.language() : null;
      if (lang && KB_LAYOUTS[lang]) return lang;
    } catch {
      /* the page cannot tell yet: keep the previous layout */
    }
    return st.layout;
  };

  const key = (label, action, cls) => ({ label, action, cls: cls || "" });

  const draw = () => {
    const rows = [];
    rows.push([..."1234567890"].map((c) => key(c, { insert: c })).concat([key("⌫", { back: true }, "wide")]));
    if (st.symbols) {
      for (const r of KB_SYMBOLS) rows.push([...r].map((c) => key(c, { insert: c })));
    } else {
      for (const r of KB_LAYOUTS[st.layout].rows) {
        rows.push([...r].map((c) => key(st.shift ? c.toUpperCase() : c, { insert: c, letter: true })));
      }
    }
    const last = [];
    if (st.symbols) {
      last.push(key(KB_LAYOUTS[st.layout].label, { letters: true }, "wide"));
    } else {
      last.push(key("⇧", { shift: true }, "wide" + (st.shift ? " on" : "")));
      last.push(key("#+=", { symbols: true }, "wide"));
      for (const code of Object.keys(KB_LAYOUTS)) {
        if (code !== st.layout) last.push(key(KB_LAYOUTS[code].label, { layout: code }, "wide"));
      }
    }
    for (const c of [".", "-", ":", "/"]) last.push(key(c, { insert: c }));
    last.push(key(" ", { insert: " " }, "space"));
    last.push(key("Готово", { done: true }, "wide done"));
    rows.push(last);
    node.textContent = "";
    for (const r of rows) {
      const row = document.createElement("div");
      row.className = "kb-row";
      for (const k of r) {
        const b = document.createElement("button");
        b.type = "button";
        b.className = ("kb-key " + k.cls).trim();
        b.textContent = k.label;
        if (k.label === " ") b.setAttribute("aria-label", "Пробел");
        b.__kb = k.action;
        row.appendChild(b);
      }
      node.appendChild(row);
    }
  };

  const show = (field) => {
    clearTimeout(st.hideTimer);
    st.target = field;
    st.layout = pickLayout();
    draw();
    node.hidden = false;
    requestAnimationFrame(() => node.classList.add("up"));
  };

  const hide = () => {
    clearTimeout(st.hideTimer);
    st.target = null;
    st.shift = false;
    st.symbols = false;
    node.classList.remove("up");
    node.hidden = true;
  };
  st.hide = hide;

  const type = (text) => {
    const f = st.target;
    if (!f) return;
    let start = null;
    let end = null;
    try {
      start = f.selectionStart;
      end = f.selectionEnd;
    } catch {
      start = null;
    }
    const v = f.value;
    if (start === null || start === undefined) {
      f.value = v + text;
    } else {
      f.value = v.slice(0, start) + text + v.slice(end);
      try {
        f.setSelectionRange(start + text.length, start + text.length);
      } catch {
        /* fields without a caret */
      }
    }
    f.dispatchEvent(new Event("input", { bubbles: true }));
  };

  const back = () => {
    const f = st.target;
    if (!f) return;
    let start = null;
    let end = null;
    try {
      start = f.selectionStart;
      end = f.selectionEnd;
    } catch {
      start = null;
    }
    const v = f.value;
    if (start === null || start === undefined) {
      if (v === "") return;
      f.value = v.slice(0, -1);
    } else if (start !== end) {
      f.value = v.slice(0, start) + v.slice(end);
      try {
        f.setSelectionRange(start, start);
      } catch {
        /* fields without a caret */
      }
    } else {
      if (start === 0) return;
      f.value = v.slice(0, start - 1) + v.slice(start);
      try {
        f.setSelectionRange(start - 1, start - 1);
      } catch {
        /* fields without a caret */
      }
    }
    f.dispatchEvent(new Event("input", { bubbles: true }));
  };

  node.addEventListener("pointerdown", (e) => {
    e.preventDefault(); // keep the field's focus
    const b = e.target.closest ? e.target.closest(".kb-key") : null;
    if (!b || !b.__kb) return;
    const a = b.__kb;
    if (a.insert !== undefined) {
      let c = a.insert;
      if (a.letter && st.shift) {
        c = c.toUpperCase();
        st.shift = false;
        draw();
      }
      type(c);
    } else if (a.back) {
      back();
    } else if (a.shift) {
      st.shift = !st.shift;
      draw();
    } else if (a.symbols) {
      st.symbols = true;
      draw();
    } else if (a.letters) {
      st.symbols = false;
      draw();
    } else if (a.layout) {
      st.layout = a.layout;
      kbPicked = a.layout;
      try {
        const s = kbStorage("local");
        if (s) s.setItem("orvel.kbLayout", a.layout);
      } catch {
        /* storage refused: the pick lasts for this page only */
      }
      draw();
    } else if (a.done) {
      const f = st.target;
      hide();
      if (f) f.blur();
    }
  });

  document.addEventListener("focusin", (e) => {
    if (node.contains(e.target)) return;
    if (kbTypable(e.target)) show(e.target);
  });
  document.addEventListener("focusout", (e) => {
    if (e.target !== st.target) return;
    clearTimeout(st.hideTimer);
    st.hideTimer = setTimeout(() => {
      const a = document.activeElement;
      if (a && (kbTypable(a) || node.contains(a))) return;
      hide();
    }, 60);
  });
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && st.target) hide();
  });
  st.observer = new MutationObserver(() => {
    if (st.target && !st.target.isConnected) hide();
  });
  st.observer.observe(document.documentElement, { childList: true, subtree: true });
  return true;
}

// ---- Palette editor ----

function paletteHex(color) {
  const probe = document.createElement("span");
  probe.style.color = color;
  document.body.appendChild(probe);
  const c = getComputedStyle(probe).color;
  probe.remove();
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const g = canvas.getContext("2d");
  if (!g) return "#000000";
  g.fillStyle = c;
  g.fillRect(0, 0, 1, 1);
  const [r, gr, b] = g.getImageData(0, 0, 1, 1).data;
  return "#" + [r, gr, b].map((x) => x.toString(16).padStart(2, "0")).join("");
}

function paletteLuminance(hex) {
  const v = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
}

function themeField(d, redraw) {
  const tokens = (d && d.themeTokens) || [];
  if (!d.theme) d.theme = {};
  const box = el('<div class="palette"></div>');
  if (tokens.length === 0) {
    box.textContent = "эта касса не сообщила список цветов";
    return box;
  }
  const painted = (t) => paletteHex(getComputedStyle(document.documentElement).getPropertyValue(t.Var).trim() || "#000000");
  const current = (t) => d.theme[t.Key] || painted(t);
  const apply = () => {
    const map = {};
    for (const t of tokens) map[t.Var] = d.theme[t.Key] || null;
    applyTheme(map);
  };
  const notes = [];
  const refresh = () => {
    for (const { t, note } of notes) {
      const against = t.Against ? tokens.find((x) => x.Key === t.Against) : null;
      note.className = "note";
      if (against) {
        const a = paletteLuminance(current(t));
        const b = paletteLuminance(current(against));
        const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
        const r = Math.round(ratio * 10) / 10;
        note.textContent = r.toFixed(1) + " : 1";
        if (ratio >= 4.5) {
          note.classList.add("good");
          note.title = "читается";
        } else if (ratio >= 3) {
          note.classList.add("warn");
          note.title = "мелкий текст будет тяжёлым";
        } else {
          note.classList.add("bad");
          note.title = "так читать нельзя";
        }
      } else {
        note.textContent = d.theme[t.Key] ? "" : "как в программе";
        note.title = "";
      }
    }
  };
  const groups = [];
  for (const t of tokens) if (!groups.includes(t.Group)) groups.push(t.Group);
  for (const g of groups) {
    box.appendChild(el(`<h3>${esc(g)}</h3>`));
    const grid = el('<div class="group"></div>');
    for (const t of tokens.filter((x) => x.Group === g)) {
      const sw = el(`<label class="swatch"><input type="color"><span>${esc(t.Label)}</span><span class="note"></span><span class="hint">${esc(t.Hint)}</span></label>`);
      const input = sw.querySelector("input");
      input.value = current(t);
      input.oninput = () => {
        d.theme[t.Key] = input.value;
        apply();
        refresh();
      };
      notes.push({ t, note: sw.querySelector(".note") });
      grid.appendChild(sw);
    }
    box.appendChild(grid);
  }
  const actions = el('<div class="chips"><button type="button" class="btn">Заполнить производные</button><button type="button" class="btn quiet">Вернуть как было</button></div>');
  const [fill, reset] = actions.querySelectorAll("button");
  fill.onclick = () => {
    for (const t of tokens) if (!d.theme[t.Key]) d.theme[t.Key] = painted(t);
    apply();
    if (redraw) redraw();
  };
  reset.onclick = () => {
    d.theme = {};
    applyTheme({});
    if (redraw) redraw();
  };
  box.appendChild(actions);
  refresh();
  return box;
}

// ---- Spreadsheet import report ----

// The report is the spreadsheet import's answer as the lane sends it: created, updated, held,
// sellable, needDecision, rejected, repaired, ignored, photos (linked, fetched, skipped, failed),
// categories and refused. A preview counts what would happen; an applied report what did.
function sheetReport(report, applied) {
  const r = report || {};
  const arr = (x) => (Array.isArray(x) ? x : []);
  const num = (x) => (Array.isArray(x) ? x.length : Number(x || 0));
  const list = (title, items, line) => {
    items = arr(items);
    if (items.length === 0) return "";
    const shown = items.slice(0, 12).map((x) => `<li>${esc(line ? line(x) : x)}</li>`).join("");
    const more = items.length > 12 ? `<li>…и ещё ${items.length - 12}</li>` : "";
    return `<div class="panel"><div class="label">${esc(title)}</div><ul>${shown}${more}</ul></div>`;
  };
  const row = (x) => "строка " + x.row + (x.name ? " · " + x.name : "");
  const held = num(r.held);
  const refused = num(r.refused);
  const rejected = arr(r.rejected);
  const added = num(r.created);
  const updated = num(r.updated);
  let chips = `<span>${applied ? "новых" : "будет новых"} ${added}</span><span>${applied ? "обновлено" : "обновится"} ${updated}</span>`;
  if (held) chips += `<span>ждут решения ${held}</span>`;
  if (refused) chips += `<span>не приняты ${refused}</span>`;
  if (rejected.length) chips += `<span>строк с ошибкой ${rejected.length}</span>`;
  let out = `<div class="sheet-report"><div>${applied ? "Применено" : "Так будет"}: лист ${esc(r.sheet)}, заголовки в строке ${esc(r.headerRow)}</div><div class="chips">${chips}</div>`;
  if (held) {
    out += `<div>Продаваться будет ${esc(num(r.sellable))} из ${added + updated} — остальные внесены в каталог, но не продаются, пока их группам не назначены категории</div>`;
  }
  out += list("Нужно решение", r.needDecision);
  out += list("Строки с ошибкой", rejected, (x) => row(x) + " — " + x.reason);
  out += list("Штрих-коды дополнены нулями", r.repaired, (x) => row(x) + ": " + x.was + " → " + x.now);
  out += list("Нераспознанные столбцы", r.ignored);
  const photos = r.photos;
  if (photos) {
    out += applied
      ? `<div>ссылок ${esc(num(photos.linked))}, загружено ${esc(num(photos.fetched))}, уже были ${esc(num(photos.skipped))}, не удалось ${esc(num(photos.failed))}</div>`
      : `<div>ссылок ${esc(num(photos.linked))}, будет загружено ${esc(num(photos.fetched))}, уже есть ${esc(num(photos.skipped))}</div>`;
    out += list("Фото не загрузились", photos.failed, (x) => x.sku + (x.reason ? " — " + x.reason : ""));
  }
  out += list("Категории", r.categories);
  return el(out + "</div>");
}

// ---- QR encoder: byte mode, level M, versions 1 to 10 ----

// Per version: error correction codewords per block, then [blocks, data codewords] groups.
const QR_M = [
  null,
  [10, [1, 16]],
  [16, [1, 28]],
  [26, [1, 44]],
  [18, [2, 32]],
  [24, [2, 43]],
  [16, [4, 27]],
  [18, [4, 31]],
  [22, [2, 38], [2, 39]],
  [22, [3, 36], [2, 37]],
  [26, [4, 43], [1, 44]],
];
const QR_ALIGN = [null, [], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34], [6, 22, 38], [6, 24, 42], [6, 26, 46], [6, 28, 50]];

const QR_EXP = new Uint8Array(512);
const QR_LOG = new Uint8Array(256);
(() => {
  let x = 1;
  for (let i = 0; i < 255; i++) {
    QR_EXP[i] = x;
    QR_LOG[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  for (let i = 255; i < 512; i++) QR_EXP[i] = QR_EXP[i - 255];
})();

function qrMul(a, b) {
  return a === 0 || b === 0 ? 0 : QR_EXP[QR_LOG[a] + QR_LOG[b]];
}

function qrGenerator(degree) {
  let poly = [1];
  for (let i = 0; i < degree; i++) {
    const next = new Array(poly.length + 1).fill(0);
    for (let j = 0; j < poly.length; j++) {
      next[j] ^= poly[j];
      next[j + 1] ^= qrMul(poly[j], QR_EXP[i]);
    }
    poly = next;
  }
  return poly;
}

function qrRemainder(data, degree) {
  const gen = qrGenerator(degree);
  const rem = new Array(degree).fill(0);
  for (const byte of data) {
    const factor = byte ^ rem[0];
    rem.shift();
    rem.push(0);
    for (let i = 0; i < degree; i++) rem[i] ^= qrMul(gen[i + 1], factor);
  }
  return rem;
}

function qrBCH(value, poly, polyBits) {
  let v = value << (polyBits - 1);
  const top = (x) => 31 - Math.clz32(x);
  while (v && top(v) >= polyBits - 1) v ^= poly << (top(v) - (polyBits - 1));
  return (value << (polyBits - 1)) | v;
}

function qrMaskAt(mask, i, j) {
  switch (mask) {
    case 0: return (i + j) % 2 === 0;
    case 1: return i % 2 === 0;
    case 2: return j % 3 === 0;
    case 3: return (i + j) % 3 === 0;
    case 4: return (Math.floor(i / 2) + Math.floor(j / 3)) % 2 === 0;
    case 5: return ((i * j) % 2) + ((i * j) % 3) === 0;
    case 6: return (((i * j) % 2) + ((i * j) % 3)) % 2 === 0;
    default: return (((i * j) % 3) + ((i + j) % 2)) % 2 === 0;
  }
}

function qrPenalty(m, size) {
  let p = 0;
  for (let a = 0; a < size; a++) {
    for (const horizontal of [true, false]) {
      let run = 0;
      let last = -1;
      let bits = 0;
      for (let b = 0; b < size; b++) {
        const v = horizontal ? m[a][b] : m[b][a];
        if (v === last) run++;
        else {
          if (run >= 5) p += 3 + (run - 5);
          last = v;
          run = 1;
        }
        bits = ((bits << 1) & 0x7ff) | v;
        if (b >= 10 && (bits === 0x5d0 || bits === 0x05d)) p += 40;
      }
      if (run >= 5) p += 3 + (run - 5);
    }
  }
  let dark = 0;
  for (let r = 0; r < size; r++) {
    for (let c = 0; c < size; c++) {
      dark += m[r][c];
      if (r < size - 1 && c < size - 1) {
        const s = m[r][c] + m[r][c + 1] + m[r + 1][c] + m[r + 1][c + 1];
        if (s === 0 || s === 4) p += 3;
      }
    }
  }
  p += Math.abs(Math.ceil((dark * 100) / (size * size) / 5) - 10) * 10;
  return p;
}

// Encodes text as a QR symbol: {version, size, mask, modules (rows of booleans)}, or null when
// the text does not fit version 10.
function qrEncode(text) {
  const bytes = new TextEncoder().encode(String(text ?? ""));
  let version = 0;
  for (let v = 1; v <= 10; v++) {
    const spec = QR_M[v];
    const dataWords = spec.slice(1).reduce((n, [blocks, words]) => n + blocks * words, 0);
    const countBits = v < 10 ? 8 : 16;
    if (4 + countBits + 8 * bytes.length <= dataWords * 8) {
      version = v;
      break;
    }
  }
  if (!version) return null;
  const spec = QR_M[version];
  const ecWords = spec[0];
  const groups = spec.slice(1);
  const dataWords = groups.reduce((n, [blocks, words]) => n + blocks * words, 0);

  // The bit stream: mode, count, data, terminator, padding.
  const bits = [];
  const put = (value, n) => {
    for (let i = n - 1; i >= 0; i--) bits.push((value >>> i) & 1);
  };
  put(0b0100, 4);
  put(bytes.length, version < 10 ? 8 : 16);
  for (const b of bytes) put(b, 8);
  const capacity = dataWords * 8;
  for (let i = 0; i < 4 && bits.length < capacity; i++) bits.push(0);
  while (bits.length % 8) bits.push(0);
  const data = [];
  for (let i = 0; i < bits.length; i += 8) data.push(bits.slice(i, i + 8).reduce((a, b) => (a << 1) | b, 0));
  for (let i = 0; data.length < dataWords; i++) data.push(i % 2 ? 0x11 : 0xec);

  // Blocks, correction and interleaving.
  const blocks = [];
  let offset = 0;
  for (const [count, words] of groups) {
    for (let i = 0; i < count; i++) {
      const d = data.slice(offset, offset + words);
      offset += words;
      blocks.push({ d, e: qrRemainder(d, ecWords) });
    }
  }
  const stream = [];
  const maxData = Math.max(...blocks.map((b) => b.d.length));
  for (let i = 0; i < maxData; i++) for (const b of blocks) if (i < b.d.length) stream.push(b.d[i]);
  for (let i = 0; i < ecWords; i++) for (const b of blocks) stream.push(b.e[i]);

  // Function patterns.
  const size = version * 4 + 17;
  const m = Array.from({ length: size }, () => new Array(size).fill(0));
  const reserved = Array.from({ length: size }, () => new Array(size).fill(false));
  const set = (r, c, v) => {
    m[r][c] = v ? 1 : 0;
    reserved[r][c] = true;
  };
  for (const [fr, fc] of [[0, 0], [0, size - 7], [size - 7, 0]]) {
    for (let r = -1; r <= 7; r++) {
      for (let c = -1; c <= 7; c++) {
        const rr = fr + r;
        const cc = fc + c;
        if (rr < 0 || cc < 0 || rr >= size || cc >= size) continue;
        const ring = Math.max(Math.abs(r - 3), Math.abs(c - 3));
        set(rr, cc, r >= 0 && r <= 6 && c >= 0 && c <= 6 && ring !== 2);
      }
    }
  }
  for (let i = 8; i < size - 8; i++) {
    set(6, i, i % 2 === 0);
    set(i, 6, i % 2 === 0);
  }
  const align = QR_ALIGN[version];
  for (const r of align) {
    for (const c of align) {
      if ((r === 6 && c === 6) || (r === 6 && c === align[align.length - 1]) || (r === align[align.length - 1] && c === 6)) continue;
      for (let dr = -2; dr <= 2; dr++) {
        for (let dc = -2; dc <= 2; dc++) set(r + dr, c + dc, Math.max(Math.abs(dr), Math.abs(dc)) !== 1);
      }
    }
  }
  const format = (mask) => {
    const b = qrBCH((0b00 << 3) | mask, 0x537, 11) ^ 0x5412;
    for (let i = 0; i < 15; i++) {
      const v = (b >> i) & 1;
      if (i < 6) set(i, 8, v);
      else if (i < 8) set(i + 1, 8, v);
      else set(size - 15 + i, 8, v);
      if (i < 8) set(8, size - i - 1, v);
      else if (i < 9) set(8, 15 - i, v);
      else set(8, 14 - i, v);
    }
    set(size - 8, 8, 1);
  };
  format(0);
  if (version >= 7) {
    const b = qrBCH(version, 0x1f25, 13);
    for (let i = 0; i < 18; i++) {
      const r = Math.floor(i / 3);
      const c = (i % 3) + size - 11;
      set(r, c, (b >> i) & 1);
      set(c, r, (b >> i) & 1);
    }
  }

  // Data placement in the zig-zag.
  let bit = 0;
  const total = stream.length * 8;
  let up = true;
  for (let col = size - 1; col > 0; col -= 2) {
    if (col === 6) col--;
    for (let k = 0; k < size; k++) {
      const row = up ? size - 1 - k : k;
      for (let c = 0; c < 2; c++) {
        if (reserved[row][col - c]) continue;
        m[row][col - c] = bit < total ? (stream[bit >> 3] >> (7 - (bit & 7))) & 1 : 0;
        bit++;
      }
    }
    up = !up;
  }

  const applyMask = (mask) => {
    for (let r = 0; r < size; r++) for (let c = 0; c < size; c++) if (!reserved[r][c] && qrMaskAt(mask, r, c)) m[r][c] ^= 1;
  };
  let best = 0;
  let lowest = Infinity;
  for (let mask = 0; mask < 8; mask++) {
    format(mask);
    applyMask(mask);
    const p = qrPenalty(m, size);
    applyMask(mask);
    if (p < lowest) {
      lowest = p;
      best = mask;
    }
  }
  applyMask(best);
  format(best);
  return { version, size, mask: best, modules: m.map((row) => row.map((v) => v === 1)) };
}

// Draws a QR symbol as one SVG path on a white square with a quiet zone (2 modules unless given).
function qrSVG(text, quiet) {
  const q = qrEncode(text);
  if (!q) return "";
  const z = quiet === undefined ? 2 : quiet;
  const n = q.size + 2 * z;
  let d = "";
  for (let r = 0; r < q.size; r++) {
    for (let c = 0; c < q.size; c++) if (q.modules[r][c]) d += `M${c + z} ${r + z}h1v1h-1z`;
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${n} ${n}" shape-rendering="crispEdges" role="img" aria-label="QR"><rect width="${n}" height="${n}" fill="#fff"/><path d="${d}" fill="#000"/></svg>`;
}
