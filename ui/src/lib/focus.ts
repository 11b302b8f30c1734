/**
 * The keys of a dialog's single text field: Enter confirms, Escape closes that
 * dialog, and no key typed into it goes further.
 */
export function fieldKeys(confirm: () => void, close: () => void) {
  return (e: KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      confirm();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  };
}
