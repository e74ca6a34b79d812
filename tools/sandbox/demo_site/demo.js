// The demo's stand-in for the hosted apps: one page that says which origin it is on and offers links to
// the other places the window knows. /hosts.json is written by the demo from the build's settings.
"use strict";
(async () => {
  let hosts = {};
  try {
    hosts = await (await fetch("/hosts.json", { cache: "no-store" })).json();
  } catch (e) {
    hosts = {};
  }
  const here = location.host;
  const admin = here === hosts.admin;
  const name = here === hosts.client ? "Client app" : admin ? "Admin app" : "Page on " + here;
  document.getElementById("title").textContent = name;
  document.getElementById("about").textContent = `${location.href} (${innerWidth} × ${innerHeight})`;
  if (admin) document.body.classList.add("admin");
  const links = [
    [admin ? "Client app" : "Admin app", `https://${admin ? hosts.client : hosts.admin}/`],
    ["Product domain", `https://${hosts.domain}/`],
    ["Payment provider", `https://${hosts.checkout}/`],
    ["External site (system browser)", "https://external.example/"],
    ["Mail support (mail handler)", `mailto:support@${hosts.domain}`],
  ];
  const nav = document.getElementById("links");
  for (const [text, href] of links) {
    const a = document.createElement("a");
    a.href = href;
    a.textContent = text;
    nav.append(a);
  }
})();
