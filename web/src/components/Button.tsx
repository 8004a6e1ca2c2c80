import type { ButtonHTMLAttributes } from 'react';
import { Spinner } from './icons';

export type ButtonVariant = 'primary' | 'secondary' | 'danger';

// Written out whole so the stylesheet build keeps each class.
const VARIANT_CLASS: Record<ButtonVariant, string> = {
  primary: 'tesk-btn-primary',
  secondary: 'tesk-btn-secondary',
  danger: 'tesk-btn-danger',
};

interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  loading?: boolean;
}

export function Button({ variant = 'primary', loading = false, disabled = false, className = '', children, type = 'button', ...rest }: ButtonProps) {
  const off = disabled || loading;
  return (
    <button type={type} {...rest} disabled={off}
      className={`tesk-btn ${VARIANT_CLASS[variant]} ${off ? 'cursor-not-allowed opacity-60' : ''} ${className}`}>
      {loading && <Spinner size={14} />}
      {children}
    </button>
  );
}
