// Version comparison and download-host check of the update banner.

function pieces(v: string): number[] {
  return v.split('.').map((p) => {
    const m = /^\d+/.exec(p);
    return m ? parseInt(m[0], 10) : 0;
  });
}

/** Whether version a is newer than b, on the first three dotted pieces. */
export function isNewerVersion(a: string, b: string): boolean {
  const pa = pieces(a);
  const pb = pieces(b);
  for (let i = 0; i < 3; i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

export function isTrustedDownloadUrl(url: string, trustedHost: string): boolean {
  if (!trustedHost) return false;
  try {
    const u = new URL(url);
    return u.protocol === 'https:' && u.hostname === trustedHost;
  } catch {
    return false;
  }
}
