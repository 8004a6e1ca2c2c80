import { useEffect, useState } from 'react';
import { AlertIcon, CheckIcon, CloseIcon, InfoIcon } from '../components/icons';
import type { Toast } from '../lib/toastList';
import styles from './Toaster.module.css';
import { useToast } from './ToastProvider';

const onWindows = typeof navigator !== 'undefined' && navigator.userAgent.includes('Windows');

function ToastRow({ toast, onDismiss }: { toast: Toast; onDismiss: () => void }) {
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => setVisible(true), 10);
    return () => clearTimeout(t);
  }, []);
  const Icon = toast.type === 'success' ? CheckIcon : toast.type === 'error' ? AlertIcon : InfoIcon;
  return (
    <div role="alert" aria-live="polite" data-toast-type={toast.type}
      className={`${styles.toast} ${styles[toast.type]} ${visible ? styles.visible : ''}`}>
      <span className={styles.icon}><Icon /></span>
      <span className={styles.message}>{toast.message}</span>
      {toast.action && (
        <button type="button" className={styles.action} onClick={() => { toast.action!.onClick(); onDismiss(); }}>
          {toast.action.label}
        </button>
      )}
      <button type="button" className={styles.dismiss} aria-label="Dismiss" onClick={onDismiss}>
        <CloseIcon size={14} />
      </button>
    </div>
  );
}

export function Toaster() {
  const { toasts, dismissToast } = useToast();
  if (!toasts.length) return null;
  return (
    <div aria-label="Notifications" className={`${styles.container} ${onWindows ? styles.win : ''}`}>
      {toasts.map((t) => (
        <ToastRow key={t.id} toast={t} onDismiss={() => dismissToast(t.id)} />
      ))}
    </div>
  );
}
