// The page's script runs the on-air automation, so nothing in the user interface may call the
// browser's blocking `alert`, `confirm` or `prompt`: while one is open the script stops and a track
// that ends meanwhile leaves the air silent. Every source file is parsed and every call of those
// functions on the window (or as bare globals) is reported with its place.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const SRC = join(__dirname, '..');
const BLOCKING = new Set(['alert', 'confirm', 'prompt']);
const GLOBALS = new Set(['window', 'globalThis', 'self', 'top', 'parent']);

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

function blockingName(callee: ts.Expression): string | null {
  if (ts.isIdentifier(callee)) return BLOCKING.has(callee.text) ? callee.text : null;
  const target = ts.isPropertyAccessExpression(callee)
    ? { object: callee.expression, name: callee.name.text }
    : ts.isElementAccessExpression(callee) && ts.isStringLiteralLike(callee.argumentExpression)
      ? { object: callee.expression, name: callee.argumentExpression.text }
      : null;
  if (!target || !BLOCKING.has(target.name)) return null;
  return ts.isIdentifier(target.object) && GLOBALS.has(target.object.text) ? target.name : null;
}

export function blockingCalls(file: string, text: string): string[] {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const found: string[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node)) {
      const name = blockingName(node.expression);
      if (name) {
        const { line } = source.getLineAndCharacterOfPosition(node.getStart());
        found.push(`${file}:${line + 1}: ${name}()`);
      }
    }
    // `vi.spyOn(window, 'confirm')` and the like keep a test leaning on the blocking dialog.
    if (
      ts.isCallExpression(node) &&
      node.arguments.length >= 2 &&
      ts.isIdentifier(node.arguments[0]) &&
      GLOBALS.has(node.arguments[0].text) &&
      ts.isStringLiteralLike(node.arguments[1]) &&
      BLOCKING.has(node.arguments[1].text)
    ) {
      const { line } = source.getLineAndCharacterOfPosition(node.getStart());
      found.push(`${file}:${line + 1}: ${node.arguments[1].text} spied`);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

describe('blocking browser dialogs', () => {
  it('the scan sees the forms a call can take and leaves other confirm methods alone', () => {
    const sample = [
      "window.confirm('a');",
      "alert('b');",
      "globalThis['prompt']('c');",
      "vi.spyOn(window, 'confirm');",
      "deps.confirm('fine');",
      "actions.confirm('fine too');",
      'const confirm = 1;',
    ].join('\n');
    expect(blockingCalls('x.ts', sample)).toEqual([
      'x.ts:1: confirm()',
      'x.ts:2: alert()',
      'x.ts:3: prompt()',
      'x.ts:4: confirm spied',
    ]);
  });

  it('no source file under ui/src calls alert, confirm or prompt', () => {
    const self = join(__dirname, 'noBlockingDialogs.test.ts');
    const found = sourceFiles(SRC)
      .filter((path) => path !== self)
      .flatMap((path) => blockingCalls(relative(SRC, path), readFileSync(path, 'utf8')));
    expect(found).toEqual([]);
  });
});
