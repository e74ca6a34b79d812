// Helpers of the stand-in pages used by the end-to-end scenarios. Each page reports what happened to it
// with a request to /e2e/report on its own host, which the stand-in server logs; the scenario reads the log.
// A scenario writes /e2e/plan.json before it starts the application:
//   { "start": { "<host>": "<URL the landing page of that host goes to once>" },
//     "scripts": { "<name>": [ <action>, ... ] } }
// driver.html?script=<name> runs the actions of that script in order.
"use strict";

const E2E = (() => {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // A navigation that starts in this window (even one the application then refuses) cancels the page's
  // requests in flight, so a report is sent again until it gets through; its id lets the reader count each
  // report once.
  async function report(event, data = {}) {
    const id = Math.random().toString(36).slice(2);
    const query = new URLSearchParams({ event, host: location.host, id, ...data });
    for (let attempt = 0; attempt < 10; attempt++) {
      try {
        await fetch("/e2e/report?" + query.toString(), { cache: "no-store", keepalive: true });
        return;
      } catch (e) {
        await sleep(300);
      }
    }
  }

  async function plan() {
    try {
      const response = await fetch("/e2e/plan.json", { cache: "no-store" });
      return response.ok ? await response.json() : {};
    } catch (e) {
      return {};
    }
  }

  function note(text) {
    const log = document.getElementById("log");
    if (!log) return;
    const item = document.createElement("li");
    item.textContent = text;
    log.append(item);
  }

  function link(href, attributes = {}) {
    const a = document.createElement("a");
    a.href = href;
    for (const [name, value] of Object.entries(attributes)) a.setAttribute(name, value);
    a.textContent = href;
    document.body.append(a);
    return a;
  }

  // Resolves once what the page holds now has been laid out and drawn: the second animation frame from
  // now begins after the first one's drawing was handed to the screen.
  function painted() {
    return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  }

  function describeError(error) {
    if (error && typeof error === "object" && "message" in error) return String(error.message);
    return String(error);
  }

  const actions = {
    // A same-window click on a link (optionally with a download attribute or a target).
    async click(step) {
      const a = link(step.href, step.attributes || {});
      a.click();
      a.remove();
    },
    async sleep(step) {
      await sleep(step.ms);
    },
    async report(step) {
      await report(step.event, step.data || {});
    },
    // A cookie set by the page's own script (step.cookie is the document.cookie assignment).
    async cookie(step) {
      document.cookie = step.cookie;
      await report("cookie-set", { cookies: document.cookie });
    },
    // Holds the page until the scenario puts a file at step.path (for a screenshot of this very state).
    async until(step) {
      for (;;) {
        try {
          if ((await fetch(step.path, { cache: "no-store" })).ok) return;
        } catch (e) {
          // a navigation of this window cancelled the request: ask again
        }
        await sleep(300);
      }
    },
    // An iframe; it stays in the page unless "remove_after_ms" is given. With "wait_loaded" the page
    // goes on only once the framed page says it has loaded and reported (or after 30 s).
    async frame(step) {
      const frame = document.createElement("iframe");
      const loaded = new Promise((resolve) => {
        const timer = setTimeout(resolve, 30000);
        window.addEventListener("message", (event) => {
          if (event.source === frame.contentWindow && event.data === "frame-loaded") {
            clearTimeout(timer);
            resolve();
          }
        });
      });
      frame.src = step.src;
      document.querySelector("main").append(frame);
      if (step.wait_loaded) await loaded;
      if (step.remove_after_ms !== undefined) {
        await sleep(step.remove_after_ms);
        frame.remove();
      }
    },
    // A download of script-made data through a blob URL.
    async blob(step) {
      const url = URL.createObjectURL(new Blob([step.text], { type: "text/plain" }));
      const a = link(url, { download: step.name });
      a.click();
      a.remove();
      await sleep(500);
      URL.revokeObjectURL(url);
    },
    // A request through the page bridge; its outcome is reported as event step.event.
    async bridge(step) {
      let outcome;
      let message;
      try {
        const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvane;
        if (!handler) throw new Error("no page bridge");
        const value = await handler.postMessage(step.message);
        outcome = "resolved";
        message = JSON.stringify(value === undefined ? null : value);
      } catch (error) {
        outcome = "rejected";
        message = describeError(error);
      }
      await report(step.event, { outcome, message });
    },
    // The page's own panels, each announced first ("<event>-open") so that the scenario knows when to
    // answer it; what it returned is reported as step.event (a prompt's null as "<null>").
    async alert(step) {
      await report(step.event + "-open");
      alert(step.message);
      await report(step.event);
    },
    async confirm(step) {
      await report(step.event + "-open");
      const result = confirm(step.message);
      await report(step.event, { result: String(result) });
    },
    async prompt(step) {
      await report(step.event + "-open");
      const value = prompt(step.message, step.default || "");
      await report(step.event, { value: value === null ? "<null>" : value });
    },
    // A file input where the first button would be (a click needs the user: xdotool), made for each pick
    // so that a file picked twice counts twice. "<step.event>-open" is reported once the input is on the
    // screen, with the page coordinates of its middle; "<step.event>-clicked" when a click reaches it; the
    // picked files' names and text as step.event, a dismissed chooser as "<step.event>-cancel".
    async upload(step) {
      const input = document.createElement("input");
      input.type = "file";
      if (step.multiple) input.multiple = true;
      Object.assign(input.style, { position: "absolute", left: "20px", top: "20px", width: "400px", height: "80px" });
      const picked = new Promise((resolve) => {
        input.addEventListener("change", async () => {
          const files = [...input.files];
          // A file the page cannot read is reported as such, so that the scenario fails on what happened.
          let texts;
          try {
            texts = (await Promise.all(files.map((file) => file.text()))).join("|");
          } catch (error) {
            texts = "<unreadable: " + describeError(error) + ">";
          }
          resolve({ names: files.map((file) => file.name).join("|"), texts });
        });
        input.addEventListener("cancel", () => resolve(null));
      });
      input.addEventListener("click", () => report(step.event + "-clicked"));
      document.getElementById("buttons").append(input);
      await painted();
      const box = input.getBoundingClientRect();
      await report(step.event + "-open", { x: Math.round(box.left + box.width / 2),
                                           y: Math.round(box.top + box.height / 2) });
      const result = await picked;
      input.remove();
      await report(result ? step.event : step.event + "-cancel", result || {});
    },
    // Buttons at fixed places for clicks made by the user (xdotool): button i covers x 20..420 and
    // y 20 + 100 i .. 100 + 100 i of the page. A button opens a window with window.open(url) (no URL when
    // "open" is null) or clicks a link with a target.
    async buttons(step) {
      const place = document.getElementById("buttons");
      step.items.forEach((item, i) => {
        const button = document.createElement("button");
        button.textContent = item.label;
        button.style.top = `${20 + 100 * i}px`;
        button.addEventListener("click", () => {
          if ("open" in item) {
            const opened = item.open === null ? window.open() : window.open(item.open);
            report("button", { label: item.label, opened: opened ? "window" : "none" });
          } else {
            const a = link(item.href, { target: item.target });
            a.click();
            a.remove();
            report("button", { label: item.label });
          }
        });
        place.append(button);
      });
      await painted();  // the scenario clicks once the next step reports: the buttons are on the screen
    },
  };

  // The landing page of every host ("/"): reports itself and its view size, then follows the plan once.
  async function landing() {
    document.getElementById("host").textContent = location.host;
    const dark = matchMedia("(prefers-color-scheme: dark)");
    dark.addEventListener("change", () => report("color-scheme", { dark: dark.matches ? "1" : "0" }));
    await report("loaded", { href: location.href, width: innerWidth, height: innerHeight,
                             dark: dark.matches ? "1" : "0" });
    const target = ((await plan()).start || {})[location.host];
    const key = "e2e-start-followed";
    if (target && !sessionStorage.getItem(key)) {
      sessionStorage.setItem(key, "1");
      location.href = target;
    }
  }

  async function drive() {
    const name = new URLSearchParams(location.search).get("script") || "";
    document.getElementById("host").textContent = location.host;
    document.getElementById("script").textContent = name;
    const steps = ((await plan()).scripts || {})[name];
    await report("script-start", { script: name, href: location.href });
    if (!steps) {
      await report("script-missing", { script: name });
      return;
    }
    for (const step of steps) {
      note(`${step.do} ${step.href || step.src || step.event || ""}`);
      await actions[step.do](step);
    }
    await report("script-end", { script: name });
  }

  return { report, landing, drive, sleep };
})();
