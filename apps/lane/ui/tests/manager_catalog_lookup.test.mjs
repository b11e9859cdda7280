// The manager console's national catalogue look-up against the lane program whose look-ups go
// to a catalogue of the test's own, an HTTPS server on the loopback speaking the catalogue's
// search: codes checked in the page before anything is asked, a code not found, a catalogue
// that fails, and a product found that opens the article editor.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile } from "node:fs/promises";
import { createServer } from "node:https";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { noConsoleErrors, tempDir } from "./harness.mjs";
import { bodies, documentOf, ean13, makeJPEG, onlyProductKeys, openScreen, shot } from "./manager_catalog_harness.mjs";

const PROGRAM = process.env.LANE_CATALOGUE_PROGRAM;
const FOUND = ean13("487000123456");
const MISSING = ean13("487000654321");
const BROKEN = ean13("487000999999");

// The catalogue: a certificate of its own for 127.0.0.1, the search route, and one picture.
async function fakeCatalogue(t) {
  const dir = await tempDir(t);
  const key = join(dir, "key.pem");
  const cert = join(dir, "cert.pem");
  await promisify(execFile)("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
  ]);
  const catalogue = { searches: [], picture: Buffer.alloc(0), ca: cert };
  const server = createServer({ key: await readFile(key), cert: await readFile(cert) }, async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const url = new URL(req.url, "https://127.0.0.1");
    if (req.method === "GET" && url.pathname === "/media/77.jpg") {
      res.writeHead(200, { "Content-Type": "image/jpeg" });
      res.end(catalogue.picture);
      return;
    }
    if (req.method !== "POST" || url.pathname !== "/api/core/products/search/") {
      res.writeHead(404).end();
      return;
    }
    const body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
    catalogue.searches.push({ query: url.search, body });
    if (body.q === BROKEN) {
      res.writeHead(503, "Service Unavailable").end();
      return;
    }
    const result =
      body.q === FOUND
        ? [{
            id: 77, name: " Сок вишнёвый 1 л ", gtin: FOUND, ntin_code: "NTIN-000077", kztin_code: "", is_domestic: true, is_social: false,
            category: { id: 3, name: "Соки и нектары", full_code: "02.01" },
            images: [{ image_url: `${catalogue.origin}/media/77.jpg`, hidden: false, order: 1 }],
          }]
        : [];
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ count: result.length, result }));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  catalogue.origin = `https://127.0.0.1:${server.address().port}`;
  catalogue.endpoint = `${catalogue.origin}/api/core/products/search/?limit=48&offset=0`;
  return catalogue;
}

test("look-up: codes checked in the page, not found, a failing catalogue, and a found product opened in the editor", { skip: !PROGRAM && "LANE_CATALOGUE_PROGRAM names the lane program with the tests' catalogue" }, async (t) => {
  const catalogue = await fakeCatalogue(t);
  const { page, errors, requests, lane, context, sent } = await openScreen(t, "Товары и цены", {
    program: PROGRAM,
    env: { LANE_NCT_ENDPOINT: catalogue.endpoint, LANE_NCT_CA_FILE: catalogue.ca },
  });
  catalogue.picture = await makeJPEG(page, 40, 40);
  await page.getByRole("button", { name: "Добавить по штрихкоду" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("heading", { name: "Добавление по штрихкоду" }).waitFor();
  await dialog.getByText("Национальный каталог товаров", { exact: true }).waitFor();
  const field = dialog.getByPlaceholder("Штрихкод: 8–14 цифр");

  // Only digits are kept; fewer than 8 or more than 14 are refused without asking the lane.
  for (const [typed, kept] of [
    ["123-456", "123456"],
    ["4870 001", "4870001"],
    ["487000123456789", "487000123456789"],
  ]) {
    await field.fill("");
    await field.pressSequentially(typed);
    assert.equal(await field.inputValue(), kept, typed);
    await dialog.getByRole("button", { name: "Найти в НКТ" }).click();
    await dialog.getByText("Введите от 8 до 14 цифр штрихкода", { exact: true }).waitFor();
  }
  assert.ok(!requests.some((u) => u.includes("/api/manager/nct/lookup")), "nothing was asked of the lane");
  assert.deepEqual(catalogue.searches, []);

  // Not found, and a catalogue that fails: the lane's sentence as it is.
  await field.fill(MISSING);
  await field.press("Enter");
  await dialog.getByText("Товар с таким штрихкодом в НКТ не найден", { exact: true }).waitFor();
  await field.fill(BROKEN);
  await dialog.getByRole("button", { name: "Найти в НКТ" }).click();
  await dialog.getByText("НКТ ответил 503 Service Unavailable", { exact: true }).waitFor();

  await field.fill(FOUND);
  await field.press("Enter");
  const found = dialog.locator(".m-found");
  await found.getByText("Сок вишнёвый 1 л", { exact: true }).waitFor();
  await found.getByText("Соки и нектары", { exact: true }).waitFor();
  await found.getByText(FOUND, { exact: true }).waitFor();
  await found.getByText("Цена не указана", { exact: true }).waitFor();
  assert.match(await found.locator("img").getAttribute("src"), /^data:image\/jpeg;base64,/);
  await page.waitForFunction(() => document.querySelector(".m-found img")?.naturalWidth === 40);
  await shot(page, "catalog-lookup.png");
  assert.deepEqual(catalogue.searches.map((s) => [s.query, s.body.q]), [["?limit=48&offset=0", MISSING], ["?limit=48&offset=0", BROKEN], ["?limit=48&offset=0", FOUND]]);
  assert.deepEqual(bodies(sent, "POST", "/api/manager/nct/lookup"), [{ code: MISSING }, { code: BROKEN }, { code: FOUND }]);

  // Проверить и добавить: the editor for a new article with the found names and barcodes.
  await found.getByRole("button", { name: "Проверить и добавить" }).click();
  const editor = page.getByRole("dialog");
  await editor.getByRole("heading", { name: "Добавить товар" }).waitFor();
  assert.equal(await editor.getByLabel("Название (рус)").inputValue(), "Сок вишнёвый 1 л");
  assert.equal(await editor.getByLabel("Название (қаз)").inputValue(), "");
  assert.equal(await editor.getByLabel("Штрихкоды через запятую").inputValue(), FOUND);
  assert.equal(await editor.getByLabel("Артикул").inputValue(), FOUND);
  assert.equal(await editor.getByLabel("Маркировка").locator("option:checked").textContent(), "Не требуется");
  assert.equal(await editor.getByRole("button", { name: "Добавить в прайс" }).isDisabled(), true, "no price yet");
  await editor.getByLabel("Цена, ₸").fill("990");
  await editor.getByRole("button", { name: "Добавить в прайс" }).click();
  await page.locator(".m-products tbody tr").first().getByText("Сок вишнёвый 1 л", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Сохранить прайс" }).click();
  await page.getByText("Прайс сохранён и применён", { exact: true }).waitFor();
  const stored = (await documentOf(context, lane, "/api/manager/products")).products.find((p) => p.sku === FOUND);
  assert.deepEqual([stored.names.ru, stored.barcodes, stored.price, stored.ntin], ["Сок вишнёвый 1 л", [FOUND], "990", "NTIN-000077"]);
  onlyProductKeys(assert, bodies(sent, "PUT", "/api/manager/products"));
  noConsoleErrors(assert, errors, [/^502 for .*\/api\/manager\/nct\/lookup$/, /status of 502/]);
});
