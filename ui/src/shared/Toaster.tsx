import { Toaster as Sonner } from 'sonner';
import { useTranslation } from 'react-i18next';
import { TOAST_DURATION_MS } from './toast';

/** One toaster per page, bottom right. A toast that stays until closed has a close button (toast.ts). */
export function GlobalToaster() {
  const { t } = useTranslation();
  return (
    <Sonner
      position="bottom-right"
      gap={8}
      duration={TOAST_DURATION_MS}
      theme="dark"
      toastOptions={{
        unstyled: true,
        closeButtonAriaLabel: t('common.close'),
        classNames: { toast: 'tdx-toast', success: 'tdx-toast-success', error: 'tdx-toast-error', loading: 'tdx-toast-loading', warning: 'tdx-toast-warning', closeButton: 'tdx-toast-close' },
      }}
    />
  );
}
