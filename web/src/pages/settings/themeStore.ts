import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import {
  DARK_QUERY,
  THEME_SETTING_KEY,
  parseThemeMode,
  resolveTheme,
  setDocumentTheme,
  systemPrefersDark,
  type ResolvedTheme,
  type ThemeMode,
} from '../../lib/theme';

async function readStoredMode(): Promise<ThemeMode> {
  try {
    return parseThemeMode(await invoke('settings_get', { key: THEME_SETTING_KEY }));
  } catch {
    return 'system';
  }
}

/** Reads the stored mode and applies it; never fails. */
export async function applyStoredTheme(): Promise<void> {
  try {
    const mode = await readStoredMode();
    setDocumentTheme(resolveTheme(mode, systemPrefersDark()));
  } catch {
    /* the light tokens stay */
  }
}

export function useTheme(): { mode: ThemeMode; resolved: ResolvedTheme; setMode: (m: ThemeMode) => void; loaded: boolean } {
  const [mode, setModeState] = useState<ThemeMode>('system');
  const [resolved, setResolved] = useState<ResolvedTheme>('light');
  const [loaded, setLoaded] = useState(false);

  const apply = useCallback((m: ThemeMode) => {
    const r = resolveTheme(m, systemPrefersDark());
    setModeState(m);
    setResolved(r);
    setDocumentTheme(r);
  }, []);

  // A choice made before the stored mode arrives wins over it.
  const chosen = useRef(false);

  useEffect(() => {
    let gone = false;
    readStoredMode().then((m) => {
      if (gone) return;
      if (!chosen.current) apply(m);
      setLoaded(true);
    });
    return () => {
      gone = true;
    };
  }, [apply]);

  useEffect(() => {
    if (mode !== 'system' || !window.matchMedia) return;
    const mq = window.matchMedia(DARK_QUERY);
    const onChange = () => {
      const r: ResolvedTheme = mq.matches ? 'dark' : 'light';
      setResolved(r);
      setDocumentTheme(r);
    };
    mq.addEventListener('change', onChange);
    return () => mq.removeEventListener('change', onChange);
  }, [mode]);

  const setMode = useCallback(
    (m: ThemeMode) => {
      chosen.current = true;
      apply(m);
      invoke('settings_set', { key: THEME_SETTING_KEY, value: m }).catch(() => {});
    },
    [apply],
  );

  return { mode, resolved, setMode, loaded };
}
