// Shared pieces of the customer screen's tests against the real lane: the lane fixture, the
// manager's settings save, and the on-screen keyboard's place.
import assert from "node:assert/strict";
import { join } from "node:path";

// The lane fixture program: receipt e-mails recorded with the offer on, and with
// LANE_HOLD_STAGES=1 a terminal held at each stage of a payment.
export function customerFixture() {
  const program = process.env.LANE_CUSTOMER_PROGRAM;
  assert.ok(program, "LANE_CUSTOMER_PROGRAM names the lane fixture of the customer screen's tests");
  return program;
}

// The manager's edit keys of the settings document; the rest of it is for reading only.
const SETTINGS_KEYS = [
  "storeName", "timezone", "languages", "opensAt", "closesAt", "maxBasketItems", "manualWeight", "pickerAll",
  "bagSkus", "scannerBar", "lampPort", "lampBaud", "payButtons", "terminals", "kiosk", "lockKeys", "openBrowser",
  "addr", "laneId", "importEnabled",
];

// Saves the lane's settings as the manager's settings screen does, changing only those given,
// with the built-in manager signed in for the save alone.
export async function saveSettings(context, lane, changes) {
  const badge = process.env.LANE_MANAGER_BADGE;
  const pin = process.env.LANE_MANAGER_PIN;
  assert.ok(badge && pin, "LANE_MANAGER_BADGE and LANE_MANAGER_PIN name the built-in manager");
  const login = await context.request.post(lane.url + "/api/login", { data: { badge, pin } });
  assert.equal(login.status(), 200, await login.text());
  const current = await (await context.request.get(lane.url + "/api/manager/settings")).json();
  const edit = Object.fromEntries(SETTINGS_KEYS.filter((k) => k in current).map((k) => [k, current[k]]));
  const saved = await context.request.put(lane.url + "/api/manager/settings", { data: { ...edit, ...changes } });
  assert.equal(saved.status(), 200, await saved.text());
  await context.request.post(lane.url + "/api/logout");
}

// The on-screen keyboard has risen for a field and leaves it in sight.
export async function aboveKeyboard(page, field) {
  const keyboard = page.locator(".keyboard.up");
  await keyboard.waitFor();
  await page.waitForFunction(() => {
    const k = document.querySelector(".keyboard.up");
    return k && getComputedStyle(k).transform === "none";
  });
  const f = await field.boundingBox();
  const k = await keyboard.boundingBox();
  assert.ok(f && k && f.y + f.height <= k.y, `the field (${JSON.stringify(f)}) lies above the keyboard (${JSON.stringify(k)})`);
}

// Saves the screen under name in LANE_UI_SHOTS, when that folder is given (for a change's notes;
// it lies outside the repository).
export async function shot(page, name) {
  const folder = process.env.LANE_UI_SHOTS;
  if (folder) await page.screenshot({ path: join(folder, name) });
}
