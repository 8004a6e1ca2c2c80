// The toast list: at most five, oldest first, and how long each stays.

export type ToastKind = 'info' | 'success' | 'error';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: string;
  message: string;
  type: ToastKind;
  action?: ToastAction;
}

export const TOAST_MS = 4000;
export const TOAST_WITH_ACTION_MS = 12000;
export const MAX_TOASTS = 5;

export function appendToast(list: Toast[], toast: Toast): Toast[] {
  return [...list.slice(-(MAX_TOASTS - 1)), toast];
}

export function toastLifetime(hasAction: boolean, durationMs?: number): number {
  if (durationMs !== undefined) return durationMs;
  return hasAction ? TOAST_WITH_ACTION_MS : TOAST_MS;
}

export function randomBase36(n: number): string {
  let s = '';
  while (s.length < n) s += Math.random().toString(36).slice(2);
  return s.slice(0, n);
}

export function newToastId(): string {
  return `${Date.now()}-${randomBase36(5)}`;
}

export function newTaskId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now()}-${randomBase36(7)}`;
}
