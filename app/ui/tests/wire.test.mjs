// The native side's golden records against the page's types: each file of tests/wire, written
// as a literal of the type that the page reads it as, must pass the page's own type check, so
// that a member added, renamed or retyped on one side fails here until the other follows. The
// codes must be exactly the members of ErrorCode.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { WIRE_DIR } from './harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

// file, and the type its value is read as
const RECORDS = [
  ['info-snapshot.json', 'InfoSnapshot'],
  ['check-result.json', 'CheckResult'],
  ['refresh-result.json', 'RefreshResult'],
  ['news-result.json', 'NewsResult'],
  ['command-error.json', 'CommandError'],
  ['progress-events.json', 'ProgressEvent[]'],
  ['launcher-update.json', 'string'],
];

function wireSource() {
  const lines = [
    "import type { CheckResult, CommandError, ErrorCode, InfoSnapshot, NewsResult, ProgressEvent, RefreshResult } from './src/types';",
  ];
  const read = (file) => readFileSync(join(WIRE_DIR, file), 'utf8').trim();
  RECORDS.forEach(([file, type], i) => lines.push(`// ${file}`, `export const r${i}: ${type} = ${read(file)};`));
  const codes = JSON.parse(read('error-codes.json'));
  lines.push(
    '// error-codes.json',
    `export const codes: Record<ErrorCode, null> = ${JSON.stringify(Object.fromEntries(codes.map((c) => [c, null])))};`,
  );
  return lines.join('\n');
}

function typeErrors(source) {
  const config = ts.readConfigFile(join(root, 'tsconfig.json'), ts.sys.readFile);
  const { options } = ts.parseJsonConfigFileContent(config.config, ts.sys, root);
  const file = join(root, 'wire-golden.ts');
  const host = ts.createCompilerHost(options);
  const readFile = host.readFile.bind(host);
  const getSourceFile = host.getSourceFile.bind(host);
  host.fileExists = (name) => name === file || ts.sys.fileExists(name);
  host.readFile = (name) => (name === file ? source : readFile(name));
  host.getSourceFile = (name, language, ...rest) =>
    name === file ? ts.createSourceFile(name, source, language) : getSourceFile(name, language, ...rest);
  const program = ts.createProgram([file], options, host);
  return ts.getPreEmitDiagnostics(program).map((d) => {
    const where = d.file ? `${d.file.fileName}:${d.file.getLineAndCharacterOfPosition(d.start).line + 1}: ` : '';
    return where + ts.flattenDiagnosticMessageText(d.messageText, '\n');
  });
}

test('every golden record of the native side is a value of the type the page reads it as', () => {
  const source = wireSource();
  const errors = typeErrors(source);
  assert.deepEqual(errors, [], `${errors.join('\n')}\n\nin:\n${source}`);
});

test('the check catches a record of another shape', () => {
  const source = wireSource().replace('"downloadedFiles"', '"downloaded"');
  assert.notEqual(typeErrors(source).length, 0);
});
