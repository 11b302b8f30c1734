import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

// The transports carry commands and raw answers; the page's model (lib/) reads them and
// may import the transports, never the other way round.
describe('the transports', () => {
  it('import nothing of the page\'s model or its components', () => {
    const folder = join(process.cwd(), 'src', 'bridge');  // the tests run from ui/
    const offending: string[] = [];
    for (const name of readdirSync(folder)) {
      if (!name.endsWith('.ts')) continue;
      const text = readFileSync(join(folder, name), 'utf8');
      for (const m of text.matchAll(/(?:from|import)\s*\(?\s*['"]([^'"]+)['"]/g)) {
        if (!m[1].startsWith('./')) offending.push(`${name}: ${m[1]}`);
      }
    }
    expect(offending.filter((o) => !/: (vitest|node:[a-z]+)$/.test(o))).toEqual([]);
  });
});
