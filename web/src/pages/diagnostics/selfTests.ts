// The page-side probes of the diagnostics report: loading a cached thumb through the asset
// protocol, and checking that the stylesheet's utilities apply.

export function imageLoadTest(url: string, timeoutMs = 5000): Promise<string> {
  return new Promise((resolve) => {
    const img = new Image();
    let settled = false;
    const done = (text: string) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(text);
    };
    const timer = setTimeout(() => done('TIMEOUT (5s) — asset:// never resolved'), timeoutMs);
    img.onload = () => done(`LOADED ${img.naturalWidth}x${img.naturalHeight} — asset:// renders OK`);
    img.onerror = () => done('onerror — asset:// failed to load/decode');
    img.src = url;
  });
}

export async function fetchTest(url: string): Promise<string> {
  try {
    const res = await fetch(url);
    return `status ${res.status} ${res.statusText}, content-type ${res.headers.get('content-type') ?? '?'}`;
  } catch (err) {
    return `fetch threw: ${String(err)}`;
  }
}

export function cssProbe(): string[] {
  const box = document.createElement('div');
  box.style.cssText = 'position:absolute;left:-9999px;top:0;width:200px;visibility:hidden';
  const el = document.createElement('div');
  el.className = 'w-full aspect-[4/3] grid bg-surface-2 object-contain';
  box.appendChild(el);
  document.body.appendChild(box);
  try {
    const cs = getComputedStyle(el);
    return [
      `stylesheets loaded: ${document.styleSheets.length}`,
      `devicePixelRatio: ${window.devicePixelRatio}   viewport: ${window.innerWidth}x${window.innerHeight}`,
      `probe in 200px box: w-full -> width:${cs.width} (expect 200px)`,
      `aspect-[4/3] -> aspect-ratio:${cs.aspectRatio || '(none)'}  offsetH:${el.offsetHeight} (expect 150)`,
      `grid -> display:${cs.display} (expect grid)`,
      `bg-surface-2 -> background-color:${cs.backgroundColor} (expect non-transparent)`,
    ];
  } finally {
    box.remove();
  }
}
