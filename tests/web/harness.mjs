// Shared set-up for the start page tests: the asset server built from the embedded table, Debian's
// Chromium through playwright-core, and a page whose client app and admin app origins are answered by
// request routing, so that nothing leaves the machine.

import { spawn } from "node:child_process";
import { mkdir } from "node:fs/promises";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";

import { chromium } from "playwright-core";

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run these tests through ctest)`);
  return value;
}

export const APP = required("ORVANE_CLIENT_APP_ORIGIN") + "/";
export const ADMIN = required("ORVANE_ADMIN_APP_ORIGIN") + "/";
export const ARTIFACTS = required("ORVANE_WEB_ARTIFACTS");

export const TEXTS = {
  sk: {
    opening: "Otváram Orvane\u2026",
    offline: "Orvane sa nevie spojiť so serverom. Skontrolujte internet, skúsim to znova o 10 sekúnd.",
    retry: "Skúsiť znova",
  },
  en: {
    opening: "Opening Orvane\u2026",
    offline: "Orvane cannot reach its server. Check your internet connection; trying again in 10 seconds.",
    retry: "Try again",
  },
};

// The asset server prints "PORT <n>" and stops when its standard input closes.
export async function startAssetServer() {
  const child = spawn(required("ORVANE_ASSET_SERVER"), [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`asset server exited with ${code}`)));
    lines.once("line", (line) => {
      const m = /^PORT (\d+)$/.exec(line);
      m ? resolve(Number(m[1])) : reject(new Error(`unexpected asset server output: ${line}`));
    });
  });
  child.removeAllListeners("exit");
  return {
    origin: `http://127.0.0.1:${port}`,
    async stop() {
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.stdin.end();
      await exited;
    },
  };
}

export async function launchBrowser() {
  await mkdir(ARTIFACTS, { recursive: true });
  // launch() gives every run a fresh temporary user-data dir and removes it on close.
  return chromium.launch({
    executablePath: process.env.ORVANE_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// Polls from the test's side (real time), so it works while the page runs on a fake clock.
export async function until(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(15);
  }
}

// Opens the start page in a fresh context.
//   probe(n): how the n-th probe of APP + "health" (counting from 1) is answered: a status number,
//             "fail" (connection refused), "offline" (no network) or "hang" (never, until released).
//   language: what navigator.language reports (undefined: absent); omitted: left to the browser.
//   fakeClock: install Playwright's clock before the page loads, so that its timers run only on demand.
export async function openStartPage(browser, server, options = {}) {
  const { probe = () => 200, language, colorScheme = "light", fakeClock = false } = options;
  const context = await browser.newContext({ colorScheme, viewport: { width: 660, height: 430 } });
  const probes = [];
  const adminRequests = [];
  const foreignRequests = [];

  // Later routes take precedence: this one catches whatever the two below do not.
  await context.route((url) => !url.href.startsWith(server.origin + "/"), async (route) => {
    foreignRequests.push(route.request().url());
    await route.abort("addressunreachable");
  });
  await context.route(ADMIN + "**", async (route) => {
    adminRequests.push(route.request().url());
    await route.fulfill({ status: 200, contentType: "text/plain", body: "admin" });
  });
  await context.route(APP + "**", async (route) => {
    const request = route.request();
    const path = new URL(request.url()).pathname;
    if (path === "/") {
      await route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>Client app</title><h1>Client app</h1>" });
      return;
    }
    if (path !== "/health") {
      await route.fulfill({ status: 404, body: "" });
      return;
    }
    const entry = { number: probes.length + 1, request, headers: await request.allHeaders(), settled: false };
    probes.push(entry);
    const answer = probe(entry.number);
    entry.release = async (status = 200) => {
      if (entry.settled) return;
      entry.settled = true;
      await route.fulfill({ status, body: "" }).catch(() => {});
    };
    if (answer === "hang") return;
    entry.settled = true;
    if (answer === "fail") await route.abort("connectionrefused");
    else if (answer === "offline") await route.abort("internetdisconnected");
    else await route.fulfill({ status: answer, contentType: "text/plain", body: `status ${answer}` });
  });

  if ("language" in options) {
    await context.addInitScript((lang) => {
      Object.defineProperty(Navigator.prototype, "language", { configurable: true, get: () => (lang === null ? undefined : lang) });
    }, language === undefined ? null : language);
  }

  const page = await context.newPage();
  const violations = [];
  await page.exposeFunction("__recordViolation", (v) => violations.push(v));
  await page.addInitScript(() => {
    // Records how the page calls fetch; the call itself is passed through unchanged.
    const realFetch = window.fetch;
    window.__fetchCalls = [];
    window.fetch = function (input, init = {}) {
      window.__fetchCalls.push({ url: String(input), mode: init.mode, cache: init.cache, signal: init.signal instanceof AbortSignal });
      return realFetch.call(this, input, init);
    };
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__recordViolation({ directive: e.effectiveDirective, blocked: e.blockedURI }));
  });
  if (fakeClock) {
    // Paused: the page's time moves only when a test runs it forward, however slow the machine is.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  const response = await page.goto(server.origin + "/index.html");
  return { context, page, response, probes, adminRequests, foreignRequests, violations };
}

export async function pageState(page) {
  return page.evaluate(() => {
    const msg = document.getElementById("msg");
    const retry = document.getElementById("retry");
    return {
      lang: document.documentElement.lang,
      msg: msg.textContent,
      retryText: retry.textContent,
      retryHidden: retry.hidden,
      retryVisible: retry.getClientRects().length > 0,
      focused: document.activeElement ? document.activeElement.id : null,
    };
  });
}

export async function waitForState(page, predicate, what) {
  return until(async () => {
    const state = await pageState(page);
    return predicate(state) ? state : null;
  }, what);
}
