// The settings screens' working copy of the lane's settings document: what arrives is
// normalised, what a save sends is the settings edit built from it, and the colour arithmetic of
// the theme card.

// The keys of the settings edit, the only ones a save sends. The document's view-only keys
// (themeTokens, terminalsCentral, importToken, logo, bagChoices, allLanguages, configFile) are
// never among them.
export const EDIT_KEYS = [
  "storeName",
  "timezone",
  "languages",
  "opensAt",
  "closesAt",
  "maxBasketItems",
  "manualWeight",
  "pickerAll",
  "bagSkus",
  "scannerBar",
  "lampPort",
  "lampBaud",
  "payButtons",
  "terminals",
  "kkm",
  "lampCommands",
  "kiosk",
  "lockKeys",
  "openBrowser",
  "addr",
  "laneId",
  "importEnabled",
  "serverUrl",
  "serverToken",
  "theme",
  "newToken",
];

// A theme token as the screens use it: the lower-case key when the document has it, else the
// capitalised one.
function token(t) {
  const pick = (name) => {
    const lower = t[name];
    if (lower !== undefined && lower !== null) return lower;
    const upper = t[name.charAt(0).toUpperCase() + name.slice(1)];
    return upper === undefined || upper === null ? "" : upper;
  };
  return {
    key: String(pick("key")),
    label: String(pick("label")),
    hint: String(pick("hint")),
    group: String(pick("group")),
    against: String(pick("against")),
    base: pick("base") === true,
  };
}

export function normaliseTokens(list) {
  return Array.isArray(list) ? list.filter((t) => t && typeof t === "object").map(token) : [];
}

// The working copy made from a fetched document: tokens normalised, a missing fiscal record or
// theme made empty, and the secret fields (which never arrive) empty.
export function workingCopy(doc) {
  const d = doc && typeof doc === "object" ? { ...doc } : {};
  d.themeTokens = normaliseTokens(d.themeTokens);
  d.theme = d.theme && typeof d.theme === "object" ? { ...d.theme } : {};
  d.kkm = d.kkm && typeof d.kkm === "object" ? { ...d.kkm } : {};
  d.terminals = Array.isArray(d.terminals) ? d.terminals.map((t) => ({ ...t })) : [];
  d.languages = Array.isArray(d.languages) ? [...d.languages] : [];
  d.bagSkus = Array.isArray(d.bagSkus) ? [...d.bagSkus] : [];
  d.serverToken = "";
  d.newToken = d.newToken === true;
  return d;
}

// A number field's value as JSON wants it: an emptied field is 0.
export function toNumber(value) {
  if (typeof value === "number") return Number.isFinite(value) ? value : 0;
  const text = value === undefined || value === null ? "" : String(value).trim();
  if (text === "") return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
}

const trimmed = (value) => (value === undefined || value === null ? "" : String(value).trim());

// The settings edit of a working copy: exactly EDIT_KEYS, numbers as numbers, the trimmed
// fields trimmed, the fiscal password left out when empty (the lane then keeps the stored one).
export function editOf(d) {
  const edit = {};
  for (const key of EDIT_KEYS) edit[key] = d[key];
  edit.maxBasketItems = toNumber(d.maxBasketItems);
  edit.lampBaud = toNumber(d.lampBaud);
  edit.lampPort = trimmed(d.lampPort);
  edit.serverUrl = trimmed(d.serverUrl);
  edit.serverToken = trimmed(d.serverToken);
  edit.laneId = trimmed(d.laneId);
  edit.addr = trimmed(d.addr);
  edit.terminals = (d.terminals || []).map((t) => ({ ...t, name: trimmed(t.name), addr: trimmed(t.addr) }));
  const kkm = { ...(d.kkm || {}) };
  if ("vatPercent" in kkm) kkm.vatPercent = toNumber(kkm.vatPercent);
  if ("taxType" in kkm) kkm.taxType = toNumber(kkm.taxType);
  if (!kkm.password) delete kkm.password;
  edit.kkm = kkm;
  edit.theme = { ...(d.theme || {}) };
  edit.newToken = d.newToken === true;
  return edit;
}

// The fiscal service kinds this build talks to: none (the simulated register) and Webkassa.
// Any other stored kind is simulated too.
export function fiscalKind(kind) {
  const k = trimmed(kind).toLowerCase();
  if (k === "webkassa") return "webkassa";
  if (k === "" || k === "simulator") return "simulated";
  return "unknown";
}

// The theme card's colour of a token the shop has not set.
export const THEME_DEFAULTS = {
  bg: "#f2f4f1",
  surface: "#ffffff",
  "surface-2": "#e7ebe6",
  "surface-3": "#dce5de",
  line: "#d9ddd8",
  "line-2": "#cbd0ca",
  ink: "#101713",
  "ink-2": "#59615c",
  "ink-3": "#818983",
  accent: "#238047",
  "accent-ink": "#ffffff",
  "accent-hi": "#176b39",
  "accent-soft": "#e9f6ed",
  "accent-line": "#b9d5c0",
  warn: "#9a6a1f",
  "warn-soft": "#fff4de",
  "warn-line": "#e2c88f",
  stop: "#b63228",
  "stop-soft": "#f8e5e3",
  "stop-line": "#e4aaa5",
};

export function defaultColour(key) {
  return THEME_DEFAULTS[key] || "#cccccc";
}

// "#rgb" or "#rrggbb" as "#rrggbb" in lower case; null for anything else.
export function hexColour(text) {
  const t = trimmed(text).toLowerCase();
  if (/^#[0-9a-f]{6}$/.test(t)) return t;
  if (/^#[0-9a-f]{3}$/.test(t)) return "#" + [...t.slice(1)].map((c) => c + c).join("");
  return null;
}

// The colour a token shows: the working theme's value when it is a colour, else its default.
export function colourOf(theme, key) {
  return hexColour(theme && theme[key]) || defaultColour(key);
}

function luminance(hex) {
  const [r, g, b] = [1, 3, 5]
    .map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// The WCAG 2 contrast ratio of two "#rrggbb" colours, from 1 to 21.
export function contrast(a, b) {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}
