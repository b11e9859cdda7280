// Shared pieces of the catalogue and rules screens' browser tests: the console opened with a
// manager signed in, the bodies the page sends to the manager routes, a scan on the kiosk
// socket, and a workbook and a JPEG made in the test.
import assert from "node:assert/strict";
import { join } from "node:path";
import { deflateRawSync, crc32 } from "node:zlib";
import { openBrowser, startLane } from "./harness.mjs";

export const MANAGER = { pin: process.env.LANE_MANAGER_PIN, badge: process.env.LANE_MANAGER_BADGE };
if (!MANAGER.pin || !MANAGER.badge) throw new Error("LANE_MANAGER_PIN and LANE_MANAGER_BADGE name the built-in manager");

// Where the screens are saved for the change's notes (outside the repository), when asked.
const SHOTS = process.env.LANE_UI_SHOTS;

export async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, name), fullPage: true });
}

export async function signIn(context, lane, who) {
  const reply = await context.request.post(lane.url + "/api/login", { data: { badge: who.badge, pin: who.pin } });
  assert.equal(reply.status(), 200, await reply.text());
}

// Every request the page sends to the lane's manager routes other than a GET: method, path with
// query, content type and body (text, or the bytes for a file).
function recordBodies(page) {
  const sent = [];
  page.on("request", (r) => {
    const url = new URL(r.url());
    if (r.method() === "GET" || !url.pathname.startsWith("/api/manager/")) return;
    const type = r.headers()["content-type"] || "";
    const bytes = r.postDataBuffer();
    sent.push({ method: r.method(), path: url.pathname + url.search, type, bytes, text: bytes ? bytes.toString("utf8") : "" });
  });
  return sent;
}

// The JSON bodies sent to one route with one method.
export function bodies(sent, method, path) {
  return sent.filter((s) => s.method === method && s.path === path).map((s) => JSON.parse(s.text));
}

// A lane (the given program, else LANE_PROGRAM), a browser with a manager signed in and the
// console open on the given screen of its rail.
export async function openScreen(t, label, { program, env, before } = {}) {
  const saved = process.env.LANE_PROGRAM;
  if (program) process.env.LANE_PROGRAM = program;
  let lane;
  try {
    lane = await startLane(t, [], { env });
  } finally {
    process.env.LANE_PROGRAM = saved;
  }
  const b = await openBrowser(t);
  await signIn(b.context, lane, MANAGER);
  if (before) await before(b.context, lane);
  const sent = recordBodies(b.page);
  await b.page.goto(lane.url + "/manager");
  await b.page.getByRole("heading", { name: "Статус кассы", level: 1 }).waitFor();
  await showTab(b.page, label);
  return { lane, sent, ...b };
}

export async function showTab(page, label) {
  await page.getByRole("navigation").getByRole("button", { name: label }).click();
  await page.getByRole("heading", { name: label, level: 1 }).waitFor();
}

// The JSON document of a manager route, as the lane gives it now.
export async function documentOf(context, lane, path) {
  const reply = await context.request.get(lane.url + path);
  assert.equal(reply.status(), 200, await reply.text());
  return reply.json();
}

// Scans one code on the kiosk socket in a fresh basket, as the customer's scanner would, and
// gives the basket line it made; the basket is voided again.
export async function scanLine(context, lane, code) {
  const kiosk = await context.newPage();
  await kiosk.goto(lane.url + "/healthz");
  const line = await kiosk.evaluate(async (code) => {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    let last = null;
    let wake = () => {};
    ws.onmessage = (e) => {
      const frame = JSON.parse(e.data);
      if (frame.snapshot) {
        last = frame.snapshot;
        wake();
      }
    };
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = reject;
    });
    const until = (ok, what) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${what}: ${JSON.stringify(last)}`)), 20000);
        const check = () => {
          if (last && ok(last)) {
            clearTimeout(timer);
            wake = () => {};
            resolve(last);
          }
        };
        wake = check;
        check();
      });
    const send = (command) => ws.send(JSON.stringify(command));
    send({ action: "start" });
    send({ action: "language", language: "ru" });
    send({ action: "scan", code, symbology: "ean13" });
    const basket = await until((s) => (s.lines || []).length === 1, "basket line");
    send({ action: "void", reason: "test" });
    await until((s) => (s.lines || []).length === 0, "empty basket");
    ws.close();
    return basket.lines[0];
  }, code);
  await kiosk.close();
  return line;
}

// --- A workbook made in the test: one sheet of text cells, as a spreadsheet program saves it. ---

function zip(entries) {
  const parts = [];
  const central = [];
  let offset = 0;
  for (const [name, content] of entries) {
    const data = Buffer.from(content, "utf8");
    const packed = deflateRawSync(data);
    const nameBytes = Buffer.from(name, "utf8");
    const crc = crc32(data) >>> 0;
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);
    local.writeUInt16LE(8, 8);
    local.writeUInt16LE(0x21, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const head = Buffer.alloc(46);
    head.writeUInt32LE(0x02014b50, 0);
    head.writeUInt16LE(20, 4);
    head.writeUInt16LE(20, 6);
    head.writeUInt16LE(0x0800, 8);
    head.writeUInt16LE(8, 10);
    head.writeUInt16LE(0x21, 14);
    head.writeUInt32LE(crc, 16);
    head.writeUInt32LE(packed.length, 20);
    head.writeUInt32LE(data.length, 24);
    head.writeUInt16LE(nameBytes.length, 28);
    head.writeUInt32LE(offset, 42);
    parts.push(local, nameBytes, packed);
    central.push(head, nameBytes);
    offset += local.length + nameBytes.length + packed.length;
  }
  const directory = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...parts, directory, end]);
}

const escapeXML = (s) => String(s).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);

function column(i) {
  let out = "";
  for (let n = i + 1; n > 0; n = Math.floor((n - 1) / 26)) out = String.fromCharCode(65 + ((n - 1) % 26)) + out;
  return out;
}

// The .xlsx bytes of one sheet named name holding rows (arrays of texts), strings shared.
export function workbook(name, rows) {
  const MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const strings = [];
  const index = new Map();
  const at = (text) => {
    if (!index.has(text)) {
      index.set(text, strings.length);
      strings.push(text);
    }
    return index.get(text);
  };
  const sheetRows = rows
    .map((row, r) => `<row r="${r + 1}">` + row.map((cell, c) => (cell === "" ? "" : `<c r="${column(c)}${r + 1}" t="s"><v>${at(String(cell))}</v></c>`)).join("") + "</row>")
    .join("");
  const decl = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
  return zip([
    [
      "[Content_Types].xml",
      decl +
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>',
    ],
    [
      "_rels/.rels",
      decl +
        `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>`,
    ],
    ["xl/workbook.xml", decl + `<workbook xmlns="${MAIN}" xmlns:r="${REL}"><sheets><sheet name="${escapeXML(name)}" sheetId="1" r:id="rId1"/></sheets></workbook>`],
    [
      "xl/_rels/workbook.xml.rels",
      decl +
        `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="${REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>`,
    ],
    ["xl/sharedStrings.xml", decl + `<sst xmlns="${MAIN}" count="${strings.length}">` + strings.map((s) => `<si><t xml:space="preserve">${escapeXML(s)}</t></si>`).join("") + "</sst>"],
    ["xl/worksheets/sheet1.xml", decl + `<worksheet xmlns="${MAIN}" xmlns:r="${REL}"><sheetData>${sheetRows}</sheetData></worksheet>`],
  ]);
}

// A JPEG of the given size drawn by the browser's own encoder.
export async function makeJPEG(page, width = 64, height = 48) {
  const data = await page.evaluate(
    async ({ width, height }) => {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      const g = canvas.getContext("2d");
      g.fillStyle = "#25783f";
      g.fillRect(0, 0, width, height);
      g.fillStyle = "#f5eee3";
      g.fillRect(width / 4, height / 4, width / 2, height / 2);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.9));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = "";
      for (const b of bytes) text += String.fromCharCode(b);
      return btoa(text);
    },
    { width, height },
  );
  return Buffer.from(data, "base64");
}

// A valid EAN-13 of twelve digits and the check digit it needs.
export function ean13(twelve) {
  let sum = 0;
  for (let i = 0; i < 12; i++) sum += Number(twelve[i]) * (i % 2 === 0 ? 1 : 3);
  return twelve + String((10 - (sum % 10)) % 10);
}

// The keys an article of the price list edit may carry.
export const PRODUCT_KEYS = new Set([
  "sku", "ntin", "posId", "names", "barcodes", "itemCode", "plu", "price", "promoPrice", "promoFrom", "promoTo",
  "vat", "unit", "categories", "marking", "maxQty", "minWeight", "maxWeight", "group", "inPicker", "disabled",
  "sourceGroup", "needsReview", "reviewReason",
]);

// Asserts that every price list edit sent holds only {"products"} and articles of known keys.
export function onlyProductKeys(assert, edits) {
  for (const edit of edits) {
    assert.deepEqual(Object.keys(edit), ["products"]);
    for (const article of edit.products) {
      const stray = Object.keys(article).filter((k) => !PRODUCT_KEYS.has(k));
      assert.deepEqual(stray, [], `article ${article.sku} carries only the article's keys`);
    }
  }
}
