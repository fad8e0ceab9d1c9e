#include "shell/assets.h"

namespace calvorine_lib::shell {

namespace {

constexpr const char* kIndexHtml = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Calvorine</title>
<style>
  body { font: 15px/1.5 system-ui, sans-serif; margin: 2rem; color: #222; }
  h1 { font-size: 1.4rem; margin: 0 0 1rem; }
  nav { display: flex; gap: .5rem; flex-wrap: wrap; margin: 1rem 0; }
  nav details { border: 1px solid #ccc; border-radius: 4px; padding: .2rem .5rem; }
  nav button { display: block; margin: .2rem 0; }
  pre { background: #f4f4f4; padding: .75rem; border-radius: 4px; max-height: 20rem; overflow: auto; }
</style>
</head>
<body>
<h1>Calvorine is running</h1>
<p>Window <b id="label"></b> &middot; <span id="status">connecting&hellip;</span></p>
<p><input id="command" value="get_approve_cross_task_comments" size="36">
   <input id="args" value="{}" size="24"> <button id="call">Call</button></p>
<nav id="menu"></nav>
<pre id="log"></pre>
<script>
"use strict";
const params = new URLSearchParams(location.search);
const label = params.get("label") || "main";
document.getElementById("label").textContent = label;
const log = (line) => { const el = document.getElementById("log"); el.textContent = line + "\n" + el.textContent; };
let zoom = 1;

async function invoke(command, args) {
  const res = await fetch("/ipc/" + encodeURIComponent(command), {
    method: "POST", headers: { "Content-Type": "application/json", "X-Calvorine-Window": label },
    body: JSON.stringify(args || {}) });
  const value = await res.json();
  if (res.headers.get("X-Calvorine-Outcome") === "ok") return value;
  throw value;
}

document.getElementById("call").onclick = async () => {
  const command = document.getElementById("command").value;
  let args;
  try { args = JSON.parse(document.getElementById("args").value); } catch (e) { log("arguments: " + e); return; }
  try { log(command + " -> " + JSON.stringify(await invoke(command, args))); }
  catch (e) { log(command + " failed: " + JSON.stringify(e)); }
};

function report() {
  const dpr = window.devicePixelRatio || 1;
  const body = {
    scaleFactor: dpr,
    x: Math.round(window.screenX * dpr), y: Math.round(window.screenY * dpr),
    width: Math.round(window.innerWidth * dpr), height: Math.round(window.innerHeight * dpr),
    focused: document.hasFocus() && document.visibilityState === "visible",
    maximized: window.outerWidth >= screen.availWidth && window.outerHeight >= screen.availHeight,
    minimized: document.visibilityState === "hidden",
    fullscreen: !!document.fullscreenElement,
    screen: { x: Math.round((screen.availLeft || 0) * dpr), y: Math.round((screen.availTop || 0) * dpr),
              width: Math.round(screen.width * dpr), height: Math.round(screen.height * dpr) },
  };
  fetch("/api/window/" + encodeURIComponent(label), {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) }).catch(() => {});
}
let pending = null;
const soon = () => { clearTimeout(pending); pending = setTimeout(report, 150); };
["resize", "focus", "blur", "fullscreenchange"].forEach((e) => window.addEventListener(e, soon));
document.addEventListener("visibilitychange", soon);
let lastX = window.screenX, lastY = window.screenY;
setInterval(() => { if (window.screenX !== lastX || window.screenY !== lastY) { lastX = window.screenX; lastY = window.screenY; report(); } }, 1000);

const handlers = {
  "shell://window": (w) => { document.title = w.title || "Calvorine";
    try { if (w.x !== null && w.y !== null) window.moveTo(w.x, w.y); window.resizeTo(w.width, w.height); } catch (e) {}
    report(); },
  "shell://focus": () => window.focus(),
  "shell://close": () => { document.getElementById("status").textContent = "closed"; window.close(); },
  "menu://zoom-in": () => { zoom = Math.min(3, zoom + 0.1); document.body.style.zoom = zoom; },
  "menu://zoom-out": () => { zoom = Math.max(0.5, zoom - 0.1); document.body.style.zoom = zoom; },
  "menu://zoom-reset": () => { zoom = 1; document.body.style.zoom = zoom; },
};
const events = new EventSource("/api/events?label=" + encodeURIComponent(label));
events.onopen = () => { document.getElementById("status").textContent = "connected"; };
events.onerror = () => { document.getElementById("status").textContent = "disconnected"; };
events.onmessage = (m) => {
  const { event, payload } = JSON.parse(m.data);
  log("event " + event + " " + JSON.stringify(payload));
  if (handlers[event]) handlers[event](payload);
};

async function loadMenu() {
  const menu = await (await fetch("/api/menu")).json();
  const nav = document.getElementById("menu");
  for (const sub of menu) {
    if (sub.kind !== "submenu") continue;
    const d = document.createElement("details");
    const s = document.createElement("summary"); s.textContent = sub.label; d.appendChild(s);
    for (const item of sub.children) {
      if (item.kind === "system" && item.label === "") { d.appendChild(document.createElement("hr")); continue; }
      const b = document.createElement("button");
      b.textContent = item.label + (item.accelerator ? "  (" + item.accelerator + ")" : "");
      b.onclick = () => fetch((item.kind === "system" ? "/api/menu-system/" : "/api/menu/") + encodeURIComponent(item.id),
        { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
      d.appendChild(b);
    }
    nav.appendChild(d);
  }
}
loadMenu();
</script>
</body>
</html>
)HTML";

}  // namespace

Assets builtin_assets() {
  Assets a;
  a.emplace("/index.html", Asset{"text/html; charset=utf-8", kIndexHtml});
  return a;
}

}  // namespace calvorine_lib::shell
