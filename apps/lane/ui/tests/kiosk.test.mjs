// The customer page against the real lane program on its simulators: the scanner reader, the
// basket's commands, the bag offer, the receipt's QR, cancelling, the closed and offline
// screens, the connection pill, and the three languages.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { stat } from "node:fs/promises";
import { test } from "node:test";
import { noConsoleErrors, openBrowser, recordCommands, sentCommands, startLane } from "./harness.mjs";

const require = createRequire(import.meta.url);
const JSQR = require.resolve("jsqr/dist/jsQR.js");

// Commands other than the page's own start-up.
const actions = (sent) => sent.filter((c) => c.action !== "start" && c.action !== "language");

async function begin(t, args = [], language = "Русский") {
  const lane = await startLane(t, args);
  const b = await openBrowser(t);
  await recordCommands(b.page);
  await b.page.goto(lane.url + "/");
  await b.page.getByRole("button", { name: `${language} ›` }).click();
  await b.page.locator(".basket").waitFor();
  return { lane, ...b };
}

// Presses keys on the page as a keyboard-wedge scanner would, all at once or with a pause
// before the last key.
async function wedge(page, keys, pauseBeforeLast = 0) {
  await page.evaluate(
    async ([list, pause]) => {
      const press = (key) => window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      for (let i = 0; i < list.length; i++) {
        if (i === list.length - 1 && pause) await new Promise((r) => setTimeout(r, pause));
        press(list[i]);
      }
    },
    [keys, pauseBeforeLast],
  );
}

test("the scanner reader: six quick characters and Enter scan, five or a slow Enter do not, and the symbology rule", async (t) => {
  const { page, errors } = await begin(t);
  const cases = [
    { keys: [..."460000", "Enter"], scan: { code: "460000", symbology: "ean13" } },
    { keys: [..."46000", "Enter"], scan: null },
    { keys: [..."4600001", "Enter"], pause: 250, scan: null },
    { keys: [..."0146000000000008", "Enter"], scan: { code: "0146000000000008", symbology: "ean13" } },
    { keys: [..."01460000000000082", "Enter"], scan: { code: "01460000000000082", symbology: "datamatrix" } },
    { keys: [..."02460000000000082155", "Enter"], scan: { code: "02460000000000082155", symbology: "ean13" } },
  ];
  for (const c of cases) {
    const before = (await sentCommands(page)).length;
    await wedge(page, c.keys, c.pause || 0);
    const scans = (await sentCommands(page)).slice(before).filter((s) => s.action === "scan");
    assert.deepEqual(scans, c.scan ? [{ action: "scan", ...c.scan }] : [], c.keys.join(""));
  }
  // Keys typed into a text field are the field's, not the scanner's.
  await page.getByRole("button", { name: "Нет штрих-кода" }).click();
  const before = (await sentCommands(page)).length;
  await page.getByPlaceholder("Поиск по названию").pressSequentially("4600001");
  await page.keyboard.press("Enter");
  assert.equal((await sentCommands(page)).slice(before).filter((s) => s.action === "scan").length, 0);
  noConsoleErrors(assert, errors);
});
