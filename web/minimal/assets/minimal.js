// The stand-in page: proves the path from the embedded assets through the bridge to a
// command and back, and answers the menu and quit events.
const bridge = window.__QUILLMAR__;

function show(id, text, failed = false) {
  const el = document.getElementById(id);
  el.textContent = text;
  el.classList.toggle("failed", failed);
}

async function start() {
  if (!bridge) {
    show("bridge-status", "not available", true);
    return;
  }
  bridge.listen("menu-event", (e) => show("menu-last", String(e.payload)));
  bridge.listen("confirm-quit", () => {
    if (window.confirm("A Pairvane run is still going. Quit now and it won't finish — you'll need to run it again. Quit anyway?"))
      bridge.invoke("force_quit").catch(() => {});
  });
  bridge.app.version().then((v) => show("version", v), (e) => show("version", String(e), true));
  try {
    const answer = await bridge.invoke("set_pairvane_active", { active: false });
    show("bridge-status", "ok (set_pairvane_active answered " + JSON.stringify(answer) + ")");
  } catch (e) {
    show("bridge-status", "failed: " + String(e), true);
  }
}

start();
