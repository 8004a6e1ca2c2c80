import { useEffect, useState } from 'react';
import { exitApp, getAppVersion, openUrl } from '../bridge';
import { CloseIcon, DownloadIcon } from '../components/icons';
import { isNewerVersion, isTrustedDownloadUrl } from '../lib/version';
import { BUILD_SETTINGS } from '../product';

interface Manifest {
  version: string;
  'windows-x86_64'?: { exe_url?: string };
  'darwin-aarch64'?: { dmg_url?: string };
}

const CHECK_EVERY_MS = 360 * 60 * 1000;
const onWindows = typeof navigator !== 'undefined' && navigator.userAgent.includes('Windows');

export function downloadUrlOf(m: Manifest, windows: boolean): string | undefined {
  return windows ? m['windows-x86_64']?.exe_url : m['darwin-aarch64']?.dmg_url;
}

export function UpdateBanner() {
  const manifestUrl = BUILD_SETTINGS.updateManifestUrl;
  const [manifest, setManifest] = useState<Manifest | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [phase, setPhase] = useState<'idle' | 'opening'>('idle');

  useEffect(() => {
    if (!manifestUrl) return;
    let gone = false;
    const check = async () => {
      try {
        const [version, res] = await Promise.all([getAppVersion(), fetch(manifestUrl, { cache: 'no-store' })]);
        if (!res.ok || gone) return;
        const m = (await res.json()) as Manifest;
        if (gone) return;
        if (typeof m.version === 'string' && isNewerVersion(m.version, version)) {
          setManifest(m);
          setDismissed(false);
        }
      } catch {
        /* a failed check looks like no update */
      }
    };
    void check();
    const t = setInterval(check, CHECK_EVERY_MS);
    return () => {
      gone = true;
      clearInterval(t);
    };
  }, [manifestUrl]);

  if (!manifestUrl || !manifest || dismissed) return null;
  const url = downloadUrlOf(manifest, onWindows);
  if (!url) return null;
  if (!isTrustedDownloadUrl(url, BUILD_SETTINGS.updateDmgHost)) {
    console.warn('UpdateBanner: refusing untrusted dmg_url host', url);
    return null;
  }

  const install = async () => {
    setPhase('opening');
    try {
      await openUrl(url);
      await new Promise((r) => setTimeout(r, 1200));
      await exitApp(0);
    } catch {
      setPhase('idle');
    }
  };

  return (
    <div aria-live="polite" className={`fixed left-3 z-[1100] flex max-w-[24rem] items-center gap-2 rounded-lg border bg-surface px-3 py-2 text-sm text-text-primary shadow-lg ${onWindows ? 'bottom-16' : 'bottom-3'}`}
      style={{ borderColor: 'rgba(20, 184, 166, 0.4)' }}>
      <DownloadIcon size={16} className="text-accent" />
      {phase === 'opening' ? (
        <span>Opening download…</span>
      ) : (
        <>
          <span className="flex-1">Update available v{manifest.version}</span>
          <button type="button" className="rounded bg-accent px-2 py-0.5 text-xs font-semibold text-[#06231d]" title="Download in browser and quit" onClick={install}>Install</button>
          <button type="button" aria-label="Dismiss" title="Dismiss until next check" onClick={() => setDismissed(true)}><CloseIcon size={14} /></button>
        </>
      )}
    </div>
  );
}
