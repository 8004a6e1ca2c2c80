import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { appendToast, newToastId, toastLifetime, type Toast, type ToastAction, type ToastKind } from '../lib/toastList';

export interface ShowToastOptions {
  action?: ToastAction;
  durationMs?: number;
}

interface ToastApi {
  toasts: Toast[];
  showToast(message: string, type?: ToastKind, options?: ShowToastOptions): void;
  dismissToast(id: string): void;
}

const ToastContext = createContext<ToastApi | null>(null);

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const dismissToast = useCallback((id: string) => {
    const t = timers.current.get(id);
    if (t) clearTimeout(t);
    timers.current.delete(id);
    setToasts((list) => list.filter((x) => x.id !== id));
  }, []);

  const showToast = useCallback(
    (message: string, type: ToastKind = 'info', options: ShowToastOptions = {}) => {
      const toast: Toast = { id: newToastId(), message, type, action: options.action };
      setToasts((list) => appendToast(list, toast));
      timers.current.set(
        toast.id,
        setTimeout(() => dismissToast(toast.id), toastLifetime(!!options.action, options.durationMs)),
      );
    },
    [dismissToast],
  );

  useEffect(() => {
    const map = timers.current;
    return () => map.forEach((t) => clearTimeout(t));
  }, []);

  const value = useMemo(() => ({ toasts, showToast, dismissToast }), [toasts, showToast, dismissToast]);
  return <ToastContext.Provider value={value}>{children}</ToastContext.Provider>;
}

export function useToast(): ToastApi {
  const ctx = useContext(ToastContext);
  if (!ctx) throw new Error('useToast must be used within ToastProvider');
  return ctx;
}
