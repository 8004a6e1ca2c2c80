import { useEffect, useState } from 'react';
import { getAppVersion } from '../../bridge';
import type { ThemeMode } from '../../lib/theme';
import { LOGO_URL, ProductInfo } from '../../product';
import { useTheme } from './themeStore';

const CHOICES: { value: ThemeMode; label: string; hint: string }[] = [
  { value: 'light', label: 'Light', hint: 'Always light' },
  { value: 'dark', label: 'Dark', hint: 'Always dark' },
  { value: 'system', label: 'System', hint: 'Match the system' },
];

export function SettingsPage() {
  const { mode, setMode } = useTheme();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    getAppVersion().then(
      (v) => !gone && setVersion(v),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);

  return (
    <div className="h-full overflow-y-auto">
      <div className="mx-auto flex max-w-[42rem] flex-col gap-8 px-10 py-8">
        <header>
          <h1 className="text-2xl font-semibold text-text-primary">Settings</h1>
          <p className="mt-1 text-sm text-text-secondary">{ProductInfo.name} — {ProductInfo.tagline}</p>
        </header>

        <section className="tesk-card">
          <h2 className="tesk-label">Appearance</h2>
          <div className="mt-2 grid grid-cols-3 gap-3" role="radiogroup" aria-label="Theme">
            {CHOICES.map((c) => {
              const chosen = c.value === mode;
              return (
                <button key={c.value} type="button" role="radio" aria-checked={chosen} onClick={() => setMode(c.value)}
                  className={`rounded-control border-2 px-3 py-3 text-left transition-colors ${chosen ? 'border-accent font-semibold text-text-primary' : 'border-border text-text-secondary hover:border-accent'}`}>
                  <div className="text-sm">{c.label}</div>
                  <div className="mt-0.5 text-xs font-normal text-text-muted">{c.hint}</div>
                </button>
              );
            })}
          </div>
        </section>

        <section className="tesk-card">
          <h2 className="tesk-label">About</h2>
          <div className="mt-2 flex items-center gap-3">
            <img src={LOGO_URL} alt="" width={48} height={48} className="h-12 w-12 rounded-[12px]" />
            <div>
              <div className="text-lg font-semibold text-text-primary">{ProductInfo.name}</div>
              <div className="text-sm text-text-secondary">{ProductInfo.tagline}</div>
            </div>
          </div>
          <p className="mt-4 text-sm text-text-secondary" data-app-version>Version {version ?? '—'}</p>
          <p className="text-sm text-text-secondary">{ProductInfo.domain}</p>
          <p className="mt-3 text-sm leading-relaxed text-text-secondary">
            Your photos stay on your device. {ProductInfo.name} catalogs your libraries so you can browse everything offline — even when the originals live on drives that aren't plugged in.
          </p>
        </section>
      </div>
    </div>
  );
}
