import logoUrl from './assets/quillmar-logo.png';

export const ProductInfo = {
  name: 'Quillmar',
  tagline: 'Your offline photo catalog',
  domain: 'quillmar.app',
} as const;

export const LOGO_URL = logoUrl;

// Build-time settings of the update check; both empty in the shipped build, so it is off.
export const BUILD_SETTINGS = {
  updateManifestUrl: (import.meta.env.VITE_UPDATE_MANIFEST_URL as string | undefined) ?? '',
  updateDmgHost: (import.meta.env.VITE_UPDATE_DMG_HOST as string | undefined) ?? '',
};

export const HELP_OPEN_EVENT = 'vantal:help-open';

export function openHelp(tab?: string): void {
  window.dispatchEvent(tab === undefined ? new CustomEvent(HELP_OPEN_EVENT) : new CustomEvent(HELP_OPEN_EVENT, { detail: tab }));
}
