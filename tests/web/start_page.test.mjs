// The start page in a real browser: probe, hand-over, offline state and retries, texts, colours and the
// content-security policy, served by the asset server from the embedded table.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { request } from "node:http";
import { after, before, describe, test } from "node:test";

import {
  ADMIN, APP, ARTIFACTS, TEXTS, launchBrowser, openStartPage, pageState, startAssetServer, until, waitForState,
} from "./harness.mjs";

let server;
let browser;

before(async () => {
  server = await startAssetServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

function rawStatus(server, path) {
  return new Promise((resolve, reject) => {
    const req = request(server.origin, { path }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on("error", reject);
    req.end();
  });
}

const isOffline = (texts) => (s) => s.msg === texts.offline && s.retryVisible && s.focused === "retry";
const isOpening = (texts) => (s) => s.msg === texts.opening && s.retryHidden && !s.retryVisible;

async function goOnline(context) {
  // A real offline/online transition of the browser, which fires the window's "online" event.
  await context.setOffline(true);
  await context.setOffline(false);
}

describe("hand-over", () => {
  for (const status of [200, 404, 500]) {
    test(`a probe answered with ${status} replaces the start page by the client app`, async () => {
      const { context, page, probes } = await openStartPage(browser, server, { probe: () => "hang" });
      try {
        await until(() => probes.length === 1, "the probe");
        const historyLength = await page.evaluate(() => history.length);
        assert.deepEqual(await page.evaluate(() => window.__fetchCalls), [
          { url: `${APP}health`, mode: "no-cors", cache: "no-store", signal: true },
        ]);
        await probes[0].release(status);
        await page.waitForURL(APP);
        assert.equal(await page.title(), "Client app");
        // location.replace: the client app took the start page's place in the history.
        assert.equal(await page.evaluate(() => history.length), historyLength);
        assert.equal(probes.length, 1);
        const probe = probes[0];
        assert.equal(probe.request.method(), "GET");
        assert.equal(probe.request.url(), APP + "health");
      } finally {
        await context.close();
      }
    });
  }
});

describe("offline", () => {
  const failures = [
    ["connection refused", { probe: () => "fail" }],
    ["no network (request failure)", { probe: () => "offline" }],
  ];
  for (const [name, options] of failures) {
    test(`${name}: offline text, retry button visible and focused`, async () => {
      const { context, page } = await openStartPage(browser, server, { ...options, language: "en-US" });
      try {
        const state = await waitForState(page, isOffline(TEXTS.en), "the offline state");
        assert.equal(state.retryText, TEXTS.en.retry);
        assert.equal(page.url(), server.origin + "/index.html");
      } finally {
        await context.close();
      }
    });
  }

  test("a hung probe is aborted after 8000 ms", async () => {
    const { context, page, probes } = await openStartPage(browser, server, { probe: () => "hang", fakeClock: true, language: "en" });
    try {
      await until(() => probes.length === 1, "the first probe");
      await page.clock.runFor(7999);
      assert.ok(isOpening(TEXTS.en)(await pageState(page)), "still opening just before the abort");
      await page.clock.runFor(1);
      await waitForState(page, isOffline(TEXTS.en), "the offline state after the abort");
      assert.equal(probes.length, 1);
    } finally {
      await context.close();
    }
  });

  test("a failed probe is retried every 10000 ms", async () => {
    const { context, page, probes } = await openStartPage(browser, server, { probe: () => "fail", fakeClock: true, language: "en" });
    try {
      await waitForState(page, isOffline(TEXTS.en), "the offline state");
      for (let round = 1; round <= 3; ++round) {
        await page.clock.runFor(9999);
        assert.equal(probes.length, round, `no retry before 10000 ms (round ${round})`);
        await page.clock.runFor(1);
        await until(() => probes.length === round + 1, `retry ${round}`);
        await waitForState(page, isOffline(TEXTS.en), `the offline state after retry ${round}`);
      }
    } finally {
      await context.close();
    }
  });

  test("an online event retries at once and cancels the pending retry", async () => {
    const { context, page, probes } = await openStartPage(browser, server, {
      probe: (n) => (n === 2 ? "hang" : "fail"), fakeClock: true, language: "en",
    });
    try {
      await waitForState(page, isOffline(TEXTS.en), "the offline state");
      await page.clock.runFor(5000);
      await goOnline(context);
      await until(() => probes.length === 2, "the probe started by the online event");
      // The retry that was due 10000 ms after the first failure must not fire while the second probe runs.
      await page.clock.runFor(5000);
      assert.equal(probes.length, 2, "the cancelled retry fired");
      // The second probe is aborted 8000 ms after the event; its own retry follows 10000 ms later.
      await page.clock.runFor(3000);
      await waitForState(page, isOffline(TEXTS.en), "the offline state after the aborted second probe");
      await page.clock.runFor(9999);
      assert.equal(probes.length, 2);
      await page.clock.runFor(1);
      await until(() => probes.length === 3, "the retry after the aborted probe");
    } finally {
      await context.close();
    }
  });

  const triggers = [
    ["a click on the retry button", (page) => page.click("#retry")],
    ["the retry timer", (page) => page.clock.runFor(10000)],
    ["an online event", (page, context) => goOnline(context)],
  ];
  for (const [name, trigger] of triggers) {
    test(`${name} hides the button and shows the opening text`, async () => {
      const { context, page, probes } = await openStartPage(browser, server, {
        probe: (n) => (n === 1 ? "fail" : "hang"), fakeClock: true, language: "en",
      });
      try {
        await waitForState(page, isOffline(TEXTS.en), "the offline state");
        await trigger(page, context);
        await until(() => probes.length === 2, "the second probe");
        assert.ok(isOpening(TEXTS.en)(await pageState(page)), "opening state while the probe runs");
      } finally {
        await context.close();
      }
    });
  }

  test("a second probe beside a running one: its failure shows offline, the first answer still hands over", async () => {
    const { context, page, probes } = await openStartPage(browser, server, {
      probe: (n) => (n === 1 ? "hang" : "fail"), fakeClock: true, language: "en",
    });
    try {
      await until(() => probes.length === 1, "the first probe");
      await goOnline(context);
      await until(() => probes.length === 2, "the second probe");
      await waitForState(page, isOffline(TEXTS.en), "the offline state while the first probe still runs");
      await probes[0].release(200);
      await page.waitForURL(APP);
      assert.equal(await page.title(), "Client app");
    } finally {
      await context.close();
    }
  });
});

describe("language", () => {
  const cases = [
    ["cs-CZ", "sk"],
    ["sk", "sk"],
    ["SK-sk", "sk"],
    ["en-GB", "en"],
    ["de", "en"],
    ["sk_SK", "en"],
    ["skx", "en"],
    ["", "en"],
    [undefined, "en"],
  ];
  for (const [language, set] of cases) {
    test(`navigator.language ${JSON.stringify(language)} gives the ${set} texts`, async () => {
      const texts = TEXTS[set];
      const { context, page } = await openStartPage(browser, server, { language, probe: () => "hang", fakeClock: true });
      try {
        const opening = await waitForState(page, isOpening(texts), "the opening text");
        assert.equal(opening.lang, set);
        assert.equal(opening.retryText, texts.retry);
        await page.clock.runFor(8000);
        await waitForState(page, isOffline(texts), "the offline text");
      } finally {
        await context.close();
      }
    });
  }
});

describe("appearance", () => {
  const schemes = [
    ["light", { bg: "rgb(246, 247, 249)", ink: "rgb(22, 24, 29)", muted: "rgb(107, 114, 128)" }],
    ["dark", { bg: "rgb(10, 15, 26)", ink: "rgb(231, 234, 240)", muted: "rgb(154, 163, 181)" }],
  ];
  for (const [colorScheme, colours] of schemes) {
    test(`${colorScheme} mode colours, with screenshots of the opening and offline states`, async () => {
      const { context, page } = await openStartPage(browser, server, {
        colorScheme, probe: () => "hang", fakeClock: true, language: "en-US",
      });
      try {
        await waitForState(page, isOpening(TEXTS.en), "the opening state");
        const styles = await page.evaluate(() => {
          const css = (el) => getComputedStyle(el);
          const mark = document.querySelector("img.mark");
          const retry = document.getElementById("retry");
          return {
            htmlBg: css(document.documentElement).backgroundColor,
            bodyBg: css(document.body).backgroundColor,
            ink: css(document.body).color,
            muted: css(document.getElementById("msg")).color,
            button: css(retry).color,
            buttonBorder: css(retry).borderTopColor,
            mark: { loaded: mark.complete && mark.naturalWidth === 256, width: mark.width, filter: css(mark).filter },
          };
        });
        assert.deepEqual(styles, {
          htmlBg: colours.bg,
          bodyBg: colours.bg,
          ink: colours.ink,
          muted: colours.muted,
          button: colours.ink,
          buttonBorder: colours.ink,
          mark: { loaded: true, width: 56, filter: "none" },
        });
        await page.screenshot({ path: `${ARTIFACTS}/start-page-opening-${colorScheme}.png` });
        await page.clock.runFor(8000);
        await waitForState(page, isOffline(TEXTS.en), "the offline state");
        await page.screenshot({ path: `${ARTIFACTS}/start-page-offline-${colorScheme}.png` });
      } finally {
        await context.close();
      }
    });
  }
});

describe("content-security policy", () => {
  test("index.html carries the configured policy with the digest of the served loader.js", async () => {
    const { context, response } = await openStartPage(browser, server, { probe: () => "hang" });
    try {
      const script = Buffer.from(await (await fetch(server.origin + "/loader.js")).arrayBuffer());
      const digest = createHash("sha256").update(script).digest("base64");
      assert.equal(
        response.headers()["content-security-policy"],
        `default-src 'self'; script-src 'self' 'sha256-${digest}'; style-src 'self' 'unsafe-inline'; ` +
          `img-src 'self' data:; connect-src ${APP.slice(0, -1)}`,
      );
      // Raw request paths: a URL parser would fold the dot segments before they reach the server.
      for (const path of ["/%2e%2e/index.html", "/../index.html", "/%2findex.html", "/"]) {
        assert.equal(await rawStatus(server, path), 404, path);
      }
    } finally {
      await context.close();
    }
  });

  test("injected inline scripts do not run while loader.js does", async () => {
    const { context, page, violations } = await openStartPage(browser, server, { probe: () => "hang", language: "en" });
    try {
      await waitForState(page, isOpening(TEXTS.en), "loader.js running");
      await page.evaluate(() => {
        const script = document.createElement("script");
        script.textContent = "window.__inlineRan = true;";
        document.body.appendChild(script);
        const img = document.createElement("img");
        img.setAttribute("onerror", "window.__handlerRan = true;");
        img.src = "data:,not-an-image";
        document.body.appendChild(img);
      });
      await until(() => violations.filter((v) => v.blocked === "inline").length >= 2, "two inline-script violations");
      assert.deepEqual(await page.evaluate(() => [window.__inlineRan, window.__handlerRan]), [undefined, undefined]);
      assert.deepEqual(violations.map((v) => v.directive).sort(), ["script-src-attr", "script-src-elem"]);
    } finally {
      await context.close();
    }
  });

  const connections = [
    ["the client app origin", APP + "health", "allowed"],
    ["the admin app origin", ADMIN + "health", "blocked"],
    ["another host", "https://elsewhere.example/", "blocked"],
  ];
  for (const [name, url, expected] of connections) {
    test(`a fetch from the start page to ${name} is ${expected}`, async () => {
      const { context, page, probes, adminRequests, foreignRequests, violations } = await openStartPage(browser, server, {
        probe: (n) => (n === 1 ? "hang" : 204),
      });
      try {
        await until(() => probes.length === 1, "the start page's own probe");
        const outcome = await page.evaluate(
          (target) => fetch(target, { mode: "no-cors", cache: "no-store" }).then(() => "allowed", () => "blocked"),
          url,
        );
        assert.equal(outcome, expected);
        if (expected === "allowed") {
          assert.equal(probes.length, 2, "the request reached the client app origin");
          assert.deepEqual(violations, []);
        } else {
          assert.deepEqual(adminRequests, [], "nothing reached the admin app origin");
          assert.deepEqual(foreignRequests, [], "nothing reached another host");
          await until(() => violations.length > 0, "the policy violation report");
          assert.deepEqual(violations, [{ directive: "connect-src", blocked: url }]);
        }
      } finally {
        await context.close();
      }
    });
  }
});
