// Utility colours follow the theme tokens, so `bg-surface-2` or `text-text-muted` switch with
// the dark theme.
const token = (name) => `var(--tesk-${name})`;
const names = [
  'primary', 'secondary', 'accent', 'dark', 'navy', 'success', 'warning', 'danger', 'surface',
  'surface-2', 'border', 'text-primary', 'text-secondary', 'text-muted', 'input-bg', 'code',
  'chrome', 'select-ring', 'select-fill',
];
const colors = Object.fromEntries(names.map((n) => [n, token(n)]));
colors.teal = token('accent');

/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  theme: {
    extend: {
      colors,
      borderRadius: { card: '12px', control: '6px' },
      boxShadow: { focus: '0 0 0 3px rgba(20, 184, 166, .15)' },
      fontFamily: {
        sans: ['"DM Sans"', '-apple-system', 'BlinkMacSystemFont', '"Segoe UI"', 'sans-serif'],
        mono: ['ui-monospace', 'SFMono-Regular', 'Menlo', 'Monaco', 'Consolas', '"Liberation Mono"', '"Courier New"', 'monospace'],
      },
    },
  },
  plugins: [],
};
