// Every text that the code hands to the translator is a key of the dictionary, and every entry keeps
// its key's placeholders and edge blanks in its English.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { DICTIONARY_GROUPS, ENGLISH_TEXTS } from './englishTexts';
import {
  PHASE_NOT_STARTED,
  PHASE_TEXTS,
  HOP_STATUS_TEXTS,
  OBSERVATION_TEXTS,
  HELP_LINE,
  SUPPORT_FAILURE,
} from '../features/route-diagnostics/routeReport';
import { updateErrorTexts } from '../features/update/updateErrors';
import { WORKING_TEXTS } from '../features/update/UpdateDialog';
import { themeTitle } from '../features/header/headerChrome';
import { SIGNUP_FAILURE, WELCOME_QUESTION } from '../features/welcome/WelcomeDialog';
import { PROBE_SERVERS } from '../features/route-diagnostics/routeReport';
import { CLIPBOARD_FAILURE, COPIED_NOTICE } from '../features/route-diagnostics/RouteDiagnosticsDialog';

const SRC = join(__dirname, '..');

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

interface Use {
  file: string;
  line: number;
  text: string;
}

// Literal texts passed as the text argument of t(text, …) or translate(language, text, …).
function literalTranslatorTexts(): Use[] {
  const uses: Use[] = [];
  for (const file of sourceFiles(SRC)) {
    const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
    const visit = (node: ts.Node) => {
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression)) {
        const name = node.expression.text;
        const arg = name === 't' ? node.arguments[0] : name === 'translate' ? node.arguments[1] : undefined;
        if (arg && (ts.isStringLiteral(arg) || ts.isNoSubstitutionTemplateLiteral(arg))) {
          const { line } = source.getLineAndCharacterOfPosition(arg.getStart());
          uses.push({ file: relative(SRC, file), line: line + 1, text: arg.text });
        }
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return uses;
}

const placeholders = (text: string) => text.match(/\{[A-Za-z0-9_]+\}/g) ?? [];
const leading = (text: string) => /^\s*/.exec(text)![0];
const trailing = (text: string) => /\s*$/.exec(text)![0];

describe('texts handed to the translator', () => {
  it('finds the literal uses in the source tree', () => {
    expect(literalTranslatorTexts().length).toBeGreaterThan(100);
  });

  it('are all keys of the dictionary', () => {
    const missing = literalTranslatorTexts()
      .filter((use) => !ENGLISH_TEXTS.has(use.text))
      .map((use) => `${use.file}:${use.line} ${JSON.stringify(use.text)}`);
    expect(missing).toEqual([]);
  });

  it('include the texts that reach the translator through tables', () => {
    const indirect = [
      ...Object.values(PHASE_TEXTS),
      PHASE_NOT_STARTED,
      ...Object.values(HOP_STATUS_TEXTS),
      ...Object.values(OBSERVATION_TEXTS),
      ...Object.values(updateErrorTexts),
      ...Object.values(WORKING_TEXTS),
      ...['light', 'warm', 'dark'].map(themeTitle),
      ...PROBE_SERVERS.filter((s) => s.translated).map((s) => s.label),
      ...new Set(PROBE_SERVERS.map((s) => s.group)),
      HELP_LINE,
      CLIPBOARD_FAILURE,
      COPIED_NOTICE,
      SUPPORT_FAILURE,
      SIGNUP_FAILURE,
      WELCOME_QUESTION,
    ];
    expect(indirect.filter((text) => !ENGLISH_TEXTS.has(text))).toEqual([]);
  });
});

describe('dictionary entries', () => {
  const entries = DICTIONARY_GROUPS.flat();

  it('keep the placeholders of their key, in order', () => {
    const bad = entries.filter(([ru, en]) => placeholders(ru).join() !== placeholders(en).join());
    expect(bad).toEqual([]);
  });

  it('keep the leading and trailing blanks of their key', () => {
    const bad = entries.filter(([ru, en]) => leading(ru) !== leading(en) || trailing(ru) !== trailing(en));
    expect(bad).toEqual([]);
  });

  it('give one English per key wherever the key repeats', () => {
    const seen = new Map<string, string>();
    const conflicts: string[] = [];
    for (const [ru, en] of entries) {
      const earlier = seen.get(ru);
      if (earlier !== undefined && earlier !== en) conflicts.push(ru);
      seen.set(ru, en);
    }
    expect(conflicts).toEqual([]);
  });
});
