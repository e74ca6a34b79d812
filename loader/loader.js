// The client app origin below is filled in at build time from the one host setting, so that the probe,
// the hand-over and the page's connect-src always name the same origin.
(function () {
  "use strict";

  const APP = "@ORVANE_CLIENT_APP_ORIGIN@/";
  const HEALTH = "health";
  const ABORT_MS = 8000;
  const RETRY_MS = 10000;

  const TEXTS = {
    sk: {
      opening: "Otváram Orvane…",
      offline: "Orvane sa nevie spojiť so serverom. Skontrolujte internet, skúsim to znova o 10 sekúnd.",
      retry: "Skúsiť znova",
    },
    en: {
      opening: "Opening Orvane…",
      offline: "Orvane cannot reach its server. Check your internet connection; trying again in 10 seconds.",
      retry: "Try again",
    },
  };

  // Czech readers get the Slovak texts; "sk_SK" is not a language tag and falls through to English.
  const slovak = /^(sk|cs)\b/i.test(navigator.language || "");
  const T = slovak ? TEXTS.sk : TEXTS.en;
  document.documentElement.lang = slovak ? "sk" : "en";

  const msg = document.getElementById("msg");
  const retry = document.getElementById("retry");
  let retryTimer = null;

  function cancelRetry() {
    if (retryTimer !== null) {
      clearTimeout(retryTimer);
      retryTimer = null;
    }
  }

  // A running probe is never cancelled here: a click or an "online" event during a probe starts a second
  // one, and whichever answers first hands over.
  function go() {
    cancelRetry();
    retry.hidden = true;
    msg.textContent = T.opening;

    const controller = new AbortController();
    const abortTimer = setTimeout(() => controller.abort(), ABORT_MS);

    fetch(APP + HEALTH, { mode: "no-cors", cache: "no-store", signal: controller.signal }).then(
      () => {
        // Any answer, whatever its status, means the server is reachable; the opaque body is never read.
        clearTimeout(abortTimer);
        location.replace(APP);
      },
      () => {
        clearTimeout(abortTimer);
        msg.textContent = T.offline;
        retry.hidden = false;
        retry.focus();
        // Only one automatic retry is ever pending, even when two probes fail one after the other.
        cancelRetry();
        retryTimer = setTimeout(go, RETRY_MS);
      },
    );
  }

  retry.textContent = T.retry;
  retry.onclick = go;
  window.addEventListener("online", go);
  go();
})();
