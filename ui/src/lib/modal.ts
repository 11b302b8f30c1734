// Enter in a dialog runs its default action unless the key went to a control that
// handles Enter itself.

const OWN_ENTER = new Set(['BUTTON', 'INPUT', 'TEXTAREA']);

export function enterRunsDefault(key: string, target: { tagName?: string } | null): boolean {
  if (key !== 'Enter') return false;
  return !target?.tagName || !OWN_ENTER.has(target.tagName.toUpperCase());
}
