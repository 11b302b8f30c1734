import { describe, expect, it } from 'vitest';
import { cycleIndex, isTabKey, isTextField, openingIndex, type ControlLike } from './dialogFocus';

/** A control as the rules read it: "button", "button.primary", "button[default]", "input:checkbox"… */
function c(shape: string): ControlLike {
  const [tagPart, type = ''] = shape.split(':');
  const [tag, cls = ''] = tagPart.split('.');
  const isDefault = tag.endsWith('[default]');
  return {
    tagName: tag.replace('[default]', '').toUpperCase(),
    type,
    classList: { contains: (n) => n === cls },
    hasAttribute: (n) => isDefault && n === 'data-default',
  };
}

describe('the control a dialog opens on', () => {
  it.each<[string, string[], number]>([
    ['the conflict question: its default button, not the check box', ['input:checkbox', 'button', 'button', 'button', 'button.primary'], 4],
    ['the destination question: its field', ['input:text', 'button', 'button.primary'], 0],
    ['a field after other controls still comes first', ['button', 'select', 'textarea', 'button.primary'], 2],
    ['the delete question: the button that runs it', ['button', 'button.danger'], 1],
    ['a button marked default wins over the primary', ['button.primary', 'button[default]'], 1],
    ['a report with one plain button', ['button'], 0],
    ['the settings: no field, no default: the first control', ['input:checkbox', 'select'], 0],
    ['nothing to focus', [], -1],
  ])('%s', (_what, controls, at) => {
    expect(openingIndex(controls.map(c))).toBe(at);
  });

  it.each<[string, boolean]>([
    ['input:text', true],
    ['input:', true],
    ['input:password', true],
    ['textarea', true],
    ['input:checkbox', false],
    ['input:radio', false],
    ['select', false],
    ['button', false],
  ])('%s takes typed text: %s', (shape, field) => {
    expect(isTextField(c(shape))).toBe(field);
  });
});

describe('Tab goes round the controls', () => {
  it.each<[number, number, boolean, number]>([
    // count, from, back, to
    [3, 0, false, 1],
    [3, 2, false, 0], // past the last: back to the first, never out to the page
    [3, 0, true, 2], // before the first: the last
    [3, 1, true, 0],
    [3, -1, false, 0], // the focus on the box itself
    [3, -1, true, 2],
    [1, 0, false, 0],
    [1, 0, true, 0],
    [0, -1, false, -1],
  ])('%i controls, from %i (back: %s) to %i', (count, from, back, to) => {
    expect(cycleIndex(count, from, back)).toBe(to);
  });

  it.each<[string, string | undefined, boolean]>([
    ['Tab', 'Tab', true],
    ['Unidentified', 'Tab', true], // Shift+Tab under X
    ['Unidentified', 'KeyQ', false],
    ['Unidentified', undefined, false],
    ['Enter', 'Enter', false],
  ])('key %s on %s is a Tab: %s', (key, code, tab) => {
    expect(isTabKey({ key, code })).toBe(tab);
  });
});
