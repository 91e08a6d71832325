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

// Literal texts that reach the translator through a helper of the same file: a function whose parameter
// goes to t() as it is (`menuEntry(label, …)` → `t(label)`), called with a literal in that place, and a
// component whose prop goes to t(), given a literal prop (`<Field label="…">`).
function helperTranslatorTexts(): Use[] {
  const uses: Use[] = [];
  for (const file of sourceFiles(SRC)) {
    const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
    const translated = (body: ts.Node, name: string) => {
      let found = false;
      const visit = (node: ts.Node) => {
        if (
          ts.isCallExpression(node) &&
          ts.isIdentifier(node.expression) &&
          node.expression.text === 't' &&
          node.arguments[0] &&
          ts.isIdentifier(node.arguments[0]) &&
          node.arguments[0].text === name
        )
          found = true;
        if (!found) ts.forEachChild(node, visit);
      };
      visit(body);
      return found;
    };
    // Helper name -> the places of its translated parameters; component name -> its translated props.
    const positional = new Map<string, number[]>();
    const props = new Map<string, Set<string>>();
    const collect = (node: ts.Node) => {
      let name: string | undefined;
      let fn: ts.SignatureDeclaration | undefined;
      if (ts.isFunctionDeclaration(node) && node.name) [name, fn] = [node.name.text, node];
      if (
        ts.isVariableDeclaration(node) &&
        ts.isIdentifier(node.name) &&
        node.initializer &&
        (ts.isArrowFunction(node.initializer) || ts.isFunctionExpression(node.initializer))
      )
        [name, fn] = [node.name.text, node.initializer];
      if (name && fn && 'body' in fn && fn.body) {
        const body = fn.body as ts.Node;
        fn.parameters.forEach((param, index) => {
          if (ts.isIdentifier(param.name) && translated(body, param.name.text))
            positional.set(name!, [...(positional.get(name!) ?? []), index]);
          if (ts.isObjectBindingPattern(param.name))
            for (const element of param.name.elements)
              if (ts.isIdentifier(element.name) && translated(body, element.name.text)) {
                const prop =
                  element.propertyName && ts.isIdentifier(element.propertyName)
                    ? element.propertyName.text
                    : element.name.text;
                props.set(name!, new Set([...(props.get(name!) ?? []), prop]));
              }
        });
      }
      ts.forEachChild(node, collect);
    };
    collect(source);
    const record = (arg: ts.Node) => {
      if (ts.isStringLiteral(arg) || ts.isNoSubstitutionTemplateLiteral(arg)) {
        const { line } = source.getLineAndCharacterOfPosition(arg.getStart());
        uses.push({ file: relative(SRC, file), line: line + 1, text: arg.text });
      }
    };
    const visit = (node: ts.Node) => {
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression))
        for (const index of positional.get(node.expression.text) ?? [])
          if (node.arguments[index]) record(node.arguments[index]);
      if ((ts.isJsxSelfClosingElement(node) || ts.isJsxOpeningElement(node)) && ts.isIdentifier(node.tagName)) {
        const wanted = props.get(node.tagName.text);
        if (wanted)
          for (const attribute of node.attributes.properties)
            if (ts.isJsxAttribute(attribute) && ts.isIdentifier(attribute.name) && wanted.has(attribute.name.text)) {
              const value = attribute.initializer;
              if (value && ts.isStringLiteral(value)) record(value);
              if (value && ts.isJsxExpression(value) && value.expression) record(value.expression);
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

  it('finds texts handed on by helpers and components of the same file', () => {
    expect(helperTranslatorTexts().some((use) => use.text === 'Скрыть медиатеку')).toBe(true);
  });

  it('are all keys of the dictionary', () => {
    const missing = [...literalTranslatorTexts(), ...helperTranslatorTexts()]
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
