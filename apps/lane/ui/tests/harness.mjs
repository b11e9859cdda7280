// Shared pieces of the screens' browser tests: a fresh folder per test, the real lane program
// started as a child process on a free loopback port, and headless Chromium driven by
// playwright-core, with every console error and every request the page makes recorded.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.LANE_CHROMIUM || "/usr/bin/chromium";

export async function tempDir(t) {
  const dir = await mkdtemp(join(tmpdir(), "lane-ui-"));
  t.after(() => rm(dir, { recursive: true, force: true }));
  return dir;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Starts the lane program (LANE_PROGRAM) in its own folder and waits for "lane ready". It is set
// up with the sample shop and shows no screen of its own, unless firstRun (never set up) or
// screen (it opens its customer screen itself) says otherwise; env is added to its environment.
// Its clock starts at 14:00 in the shop, within the sample shop's hours, unless the arguments
// give their own -at: what the screens show must not depend on the hour the tests run. program
// names another build of the lane (a fixture) in place of LANE_PROGRAM.
export async function startLane(t, extraArgs = [], { dir, firstRun = false, screen = false, env, program: other } = {}) {
  const program = other || process.env.LANE_PROGRAM;
  if (!program) throw new Error("LANE_PROGRAM names the lane executable");
  const base = dir || (await tempDir(t));
  const port = await freePort();
  const args = [
    ...(firstRun ? [] : ["-no-setup"]),
    ...(screen ? [] : ["-no-browser"]),
    ...["-dir", base, "-addr", `127.0.0.1:${port}`],
    ...(extraArgs.includes("-at") ? [] : ["-at", "14:00"]),
    ...extraArgs,
  ];
  const lane = { url: `http://127.0.0.1:${port}`, port, dir: base, output: "", child: null };
  const start = () =>
    new Promise((resolve, reject) => {
      const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, ...(env || {}) } });
      lane.child = child;
      const onData = (chunk) => {
        lane.output += chunk;
        if (lane.output.includes('msg="lane ready"')) resolve();
      };
      child.stdout.setEncoding("utf8").on("data", onData);
      child.stderr.setEncoding("utf8").on("data", onData);
      child.once("exit", (code, signal) => reject(new Error(`lane ended (${code ?? signal}) before it was ready:\n${lane.output}`)));
    });
  lane.stop = async () => {
    const child = lane.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    await ended;
  };
  lane.restart = async () => {
    lane.output = "";
    await start();
  };
  t.after(() => lane.stop());
  await start();
  return lane;
}

// Opens a page in a new headless Chromium; console errors and outside requests are collected.
export async function openBrowser(t, { viewport = { width: 1280, height: 800 }, hasTouch = false } = {}) {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox"] });
  t.after(() => browser.close());
  const context = await browser.newContext({ viewport, hasTouch, locale: "ru-RU" });
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("request", (r) => requests.push(r.url()));
  page.on("response", (r) => {
    if (r.status() >= 400) errors.push(`${r.status()} for ${r.url()}`);
  });
  return { browser, context, page, errors, requests };
}

// Fails the test on any console error of the page, except those the caller expects.
export function noConsoleErrors(assert, errors, allowed = []) {
  const left = errors.filter((e) => !allowed.some((re) => re.test(e)));
  assert.deepEqual(left, [], "the page logged errors");
}

// Records, inside the page, the kiosk commands it sends over its socket; sentCommands reads them.
export async function recordCommands(page) {
  await page.addInitScript(() => {
    window.__sent = [];
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      try {
        window.__sent.push(JSON.parse(data));
      } catch {
        /* not a command */
      }
      return send.call(this, data);
    };
  });
}

export function sentCommands(page) {
  return page.evaluate(() => window.__sent || []);
}
