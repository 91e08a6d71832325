// @vitest-environment node
// Every source file of the user interface is formatted as Prettier writes it (.prettierrc.json); run
// `npm run format` to fix what this lists.
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import * as prettier from 'prettier';

const UI = resolve(__dirname, '..');
const FORMATTED = /\.(ts|tsx|css|json)$/;

function filesUnder(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return filesUnder(path);
    return FORMATTED.test(entry.name) ? [path] : [];
  });
}

describe('formatting', () => {
  it('leaves no file of src/ and tests/ unformatted', async () => {
    const unformatted: string[] = [];
    for (const file of [...filesUnder(join(UI, 'src')), ...filesUnder(join(UI, 'tests'))]) {
      const info = await prettier.getFileInfo(file, { ignorePath: join(UI, '.prettierignore') });
      if (info.ignored) continue;
      const options = await prettier.resolveConfig(file);
      const text = readFileSync(file, 'utf8');
      if (!(await prettier.check(text, { ...options, filepath: file }))) unformatted.push(relative(UI, file));
    }
    expect(unformatted).toEqual([]);
    // Prettier reads every file: a slow or busy machine needs minutes, and only the result matters here.
  }, 600_000);
});
