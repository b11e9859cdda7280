// The catalogue and rules screens' working copies and the edits made of them. The lane reads
// every edit strictly and refuses a key it does not know, so an edit carries exactly the keys of
// its document: nothing the page keeps for itself (a photo address, the screen's vocabularies).

// The keys of one article in the price list edit, in the lane's order.
export const PRODUCT_KEYS = [
  "sku", "ntin", "posId", "names", "barcodes", "itemCode", "plu", "price", "promoPrice", "promoFrom", "promoTo",
  "vat", "unit", "categories", "marking", "maxQty", "minWeight", "maxWeight", "group", "inPicker", "disabled",
  "sourceGroup", "needsReview", "reviewReason",
];
const PRODUCT_NUMBERS = new Set(["maxQty", "minWeight", "maxWeight"]);
const PRODUCT_LISTS = new Set(["barcodes", "categories"]);

const CATEGORY_KEYS = ["id", "bit", "names", "minAge"];
const WINDOW_KEYS = ["categories", "from", "to", "days", "note"];
const STAFF_KEYS = ["id", "uid", "name", "role", "barcode", "pin", "disabled"];

export const WEEKDAYS = ["mon", "tue", "wed", "thu", "fri", "sat", "sun"];
export const WEEKDAY_LABELS = { mon: "пн", tue: "вт", wed: "ср", thu: "чт", fri: "пт", sat: "сб", sun: "вс" };

// A list as the documents give it: null, a missing key or anything else counts as empty.
export function list(value) {
  return Array.isArray(value) ? value : [];
}

// A number field's value as a JSON number: an emptied field, or text that is not a number, is 0.
export function number(value) {
  if (value === null || value === undefined || value === "") return 0;
  const n = Number(value);
  return Number.isFinite(n) ? Math.trunc(n) : 0;
}

function copy(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// One article as the edit carries it: only the article's keys the working copy holds.
export function productEdit(article) {
  const out = {};
  for (const key of PRODUCT_KEYS) {
    if (!(key in article) || article[key] === undefined) continue;
    let value = article[key];
    if (PRODUCT_NUMBERS.has(key)) value = number(value);
    else if (PRODUCT_LISTS.has(key)) value = list(value).map(String);
    else if (key === "names") value = value && typeof value === "object" ? { ...value } : {};
    else if (key === "inPicker" || key === "disabled" || key === "needsReview") value = value === true;
    else value = value === null ? "" : String(value);
    out[key] = value;
  }
  return out;
}

// The price list edit of the working list.
export function productsEdit(articles) {
  return { products: list(articles).map(productEdit) };
}

// A new article: empty names in the three languages, the document's first VAT rate.
export function newArticle(doc) {
  const rates = list(doc && doc.vatRates);
  return {
    sku: "",
    names: { ru: "", kk: "", en: "" },
    barcodes: [],
    price: "",
    vat: rates.length ? String(rates[0]) : "16",
    unit: "piece",
    categories: [],
    inPicker: true,
  };
}

// A new article made of what the national catalogue proposed: its names over the empty ones,
// its barcodes copied.
export function articleFromCatalogue(doc, product) {
  const base = newArticle(doc);
  const found = product && typeof product === "object" ? copy(product) : {};
  return {
    ...base,
    ...found,
    names: { ...base.names, ...(found.names || {}) },
    barcodes: list(found.barcodes).slice(),
    categories: list(found.categories).slice(),
  };
}

// The barcode field's text made a list: split at commas, pieces trimmed, empty ones dropped.
export function splitBarcodes(text) {
  return String(text || "")
    .split(",")
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

// Whether an article matches the search: the trimmed, lower-cased query within its SKU, any of
// its three names, its PLU or any barcode.
export function matches(article, query) {
  const q = String(query || "").trim().toLowerCase();
  if (!q) return true;
  const names = article.names || {};
  const texts = [article.sku, names.ru, names.kk, names.en, article.plu, ...list(article.barcodes)];
  return texts.some((t) => t !== undefined && t !== null && String(t).toLowerCase().includes(q));
}

// Two letters for an article without a photograph: of its Russian name, else of its SKU.
export function initials(article) {
  const name = (article.names && article.names.ru) || article.sku || "";
  return String(name).slice(0, 2).toUpperCase();
}

// A free id for a staff member added in the page: the role's prefix and the next number that no
// member of the stored list or of the working list uses, so a new member never takes over a
// stored member's sign-in code or PIN.
export function freeStaffId(role, ...lists) {
  const prefix = (role === "manager" ? "manager" : "attendant") + "-";
  let highest = 0;
  for (const members of lists) {
    for (const m of list(members)) {
      const id = String((m && m.id) || "");
      if (!id.startsWith(prefix)) continue;
      const tail = id.slice(prefix.length);
      if (/^[0-9]+$/.test(tail)) highest = Math.max(highest, Number(tail));
    }
  }
  return prefix + (highest + 1);
}

function pick(source, keys) {
  const out = {};
  for (const key of keys) if (key in source && source[key] !== undefined) out[key] = source[key];
  return out;
}

// The rules edit of the working copy: the keys of the edit only (never the document's
// languages or weekdays), numbers as numbers, null lists as empty ones.
export function rulesEdit(rules) {
  const out = {
    version: String(rules.version ?? ""),
    maxBasketItems: number(rules.maxBasketItems),
    deniesCategories: list(rules.deniesCategories).map(String),
    categories: list(rules.categories).map((c) => {
      const entry = pick(c, CATEGORY_KEYS);
      entry.id = String(entry.id ?? "");
      entry.names = entry.names && typeof entry.names === "object" ? { ...entry.names } : {};
      entry.minAge = number(entry.minAge);
      if ("bit" in entry) entry.bit = number(entry.bit);
      return entry;
    }),
    windows: list(rules.windows).map((w) => {
      const entry = pick(w, WINDOW_KEYS);
      entry.categories = list(entry.categories).map(String);
      entry.days = list(entry.days).map(String);
      return entry;
    }),
  };
  if (Array.isArray(rules.staff)) {
    out.staff = rules.staff.map((m) => {
      const entry = pick(m, STAFF_KEYS);
      entry.disabled = entry.disabled === true;
      if (!entry.pin) delete entry.pin;
      return entry;
    });
  }
  if (rules.store && typeof rules.store === "object") out.store = { ...rules.store };
  return out;
}
