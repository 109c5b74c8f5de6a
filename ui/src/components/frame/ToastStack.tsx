import type { Toast } from "./toasts";

export function ToastStack({ toasts }: { toasts: readonly Toast[] }) {
  return (
    <div className="toast-stack" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.id} className={toast.error ? "toast err" : "toast"} dir="auto">
          {toast.text}
        </div>
      ))}
    </div>
  );
}
