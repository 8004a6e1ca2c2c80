// Theme modes and how each resolves to the stylesheet's light or dark tokens.

export type ThemeMode = 'light' | 'dark' | 'system';
export type ResolvedTheme = 'light' | 'dark';

export const THEME_SETTING_KEY = 'theme';
export const DARK_QUERY = '(prefers-color-scheme: dark)';

export function parseThemeMode(value: unknown): ThemeMode {
  return value === 'light' || value === 'dark' || value === 'system' ? value : 'system';
}

export function resolveTheme(mode: ThemeMode, systemPrefersDark: boolean): ResolvedTheme {
  if (mode === 'system') return systemPrefersDark ? 'dark' : 'light';
  return mode;
}

export function systemPrefersDark(): boolean {
  try {
    return typeof window !== 'undefined' && !!window.matchMedia && window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

export function setDocumentTheme(theme: ResolvedTheme): void {
  document.documentElement.setAttribute('data-theme', theme);
}
