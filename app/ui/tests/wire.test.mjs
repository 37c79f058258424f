// The native side's golden records against the page's types: each file of tests/wire, written
// as a literal of the type that the page reads it as, must pass the page's own type check, so
// that a member added, renamed or retyped on one side fails here until the other follows. The
// same holds for the records that the page builds as a command's argument, which the native
// suite reads with the dispatcher's readers. The codes must be exactly the members of
// ErrorCode, and the native side's table of commands (commands.json) exactly the page's
// Commands, through which invoke refuses any other call.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { WIRE_DIR } from './harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

const COMMANDS = JSON.parse(readFileSync(join(WIRE_DIR, 'commands.json'), 'utf8'));

// A record's golden file is its name in kebab case: SettingsInput, settings-input.json.
const fileOf = (type) => `${type.replace(/(?<=[a-z])(?=[A-Z])/g, '-').toLowerCase()}.json`;

// The records (a JSON type is commands.json's to check) that a table of commands answers with,
// and those that its commands take.
const isRecord = (type) => /^[A-Z]/.test(type ?? '');
const answered = (commands) => [...new Set(commands.map((c) => c.answer).filter(isRecord))];
const taken = (commands) => [...new Set(commands.map((c) => c.argument?.type).filter(isRecord))];

// file, and the type its value is read as: what the native side sends, then what the page
// sends, each file of those a list of the forms in which the page builds the record.
const RECORDS = [
  ...answered(COMMANDS).map((type) => [fileOf(type), type]),
  ['command-error.json', 'CommandError'],
  ['progress-events.json', 'ProgressEvent[]'],
  ['launcher-update.json', 'string'],
  ...taken(COMMANDS).map((type) => [fileOf(type), `${type}[]`]),
];

// `edit` (file, text) may change a file's text before it is checked.
function wireSource(edit = (file, text) => text) {
  const types = new Set(['ErrorCode', ...RECORDS.map(([, type]) => type.replace('[]', '')).filter(isRecord)]);
  const lines = [`import type { ${[...types].sort().join(', ')} } from './src/types';`];
  const read = (file) => edit(file, readFileSync(join(WIRE_DIR, file), 'utf8').trim());
  RECORDS.forEach(([file, type], i) => lines.push(`// ${file}`, `export const r${i}: ${type} = ${read(file)};`));
  const codes = JSON.parse(read('error-codes.json'));
  lines.push(
    '// error-codes.json',
    `export const codes: Record<ErrorCode, null> = ${JSON.stringify(Object.fromEntries(codes.map((c) => [c, null])))};`,
  );
  return lines.join('\n');
}

// Lines that compare a table of commands (commands.json's form) with the page's Commands, whole
// and command by command, so that a difference in one command is named by its line.
function tableLines(commands, tag) {
  const entries = commands.map(({ name, argument, answer }) => {
    const args = argument === null ? 'null' : `{ ${JSON.stringify(argument.key)}: ${argument.type} }`;
    return `  ${JSON.stringify(name)}: { args: ${args}; answer: ${answer} };`;
  });
  return [
    `type Table${tag} = {`,
    ...entries,
    '};',
    `export const names${tag}: Same<keyof Commands, keyof Table${tag}> = true;`,
    ...commands.map(({ name }) => {
      const key = JSON.stringify(name);
      return `export const ${name}${tag}: Same<Commands[${key}], Table${tag}[${key}]> = true;`;
    }),
  ];
}

// A source of the comparisons of each table; also the line range of each.
function commandsSource(tables) {
  const records = new Set(tables.flatMap((table) => [...answered(table), ...taken(table)]));
  const lines = [
    `import type { ${['Commands', ...[...records].sort()].join(', ')} } from './src/types';`,
    'type Same<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;',
  ];
  const ranges = tables.map((table, i) => {
    const first = lines.length + 1;
    lines.push(...tableLines(table, i));
    return [first, lines.length];
  });
  return { source: lines.join('\n'), ranges };
}

// The line of each type error in a source of typeErrors.
function errorLines(errors) {
  return errors.map((e) => Number(/wire-golden\.ts:(\d+):/.exec(e)?.[1] ?? 0));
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

test('the check catches a record of another shape, answered or sent', () => {
  const renames = [
    ['check-result.json', '"downloadedFiles"', '"downloaded"'],
    ['settings-input.json', '"installDir"', '"installFolder"'],
    ['settings-input.json', '"baseUrlOverride": null,', ''],
  ];
  for (const [file, from, to] of renames) {
    const source = wireSource((name, text) => (name === file ? text.replace(from, to) : text));
    assert.notEqual(source, wireSource(), `${from} is not in ${file}`);
    assert.notEqual(typeErrors(source).length, 0, `${file} with ${from} as ${to || 'nothing'} passes the check`);
  }
});

test("the page's map of the commands is the native side's table", () => {
  const { source } = commandsSource([COMMANDS]);
  const errors = typeErrors(source);
  assert.deepEqual(errors, [], `${errors.join('\n')}\n\nin:\n${source}`);
});

test('the check catches a command renamed, an argument renamed or retyped, an answer retyped, one missing', () => {
  const named = (list, name) => list.find((c) => c.name === name);
  const edits = [
    (c) => (named(c, 'get_info').name = 'get_information'),
    (c) => (named(c, 'check_update').argument.key = 'repaired'),
    (c) => (named(c, 'open_link').argument.type = 'boolean'),
    (c) => (named(c, 'play').argument = { key: 'channel', type: 'string' }),
    (c) => (named(c, 'close_game').answer = 'null'),
    (c) => c.pop(),
  ];
  const tables = edits.map((edit) => {
    const copy = structuredClone(COMMANDS);
    edit(copy);
    return copy;
  });
  const { source, ranges } = commandsSource(tables);
  const lines = errorLines(typeErrors(source));
  ranges.forEach(([first, last], i) =>
    assert.ok(
      lines.some((line) => line >= first && line <= last),
      `${edits[i]} passes the check`,
    ),
  );
});

test('the type check refuses a call that the table does not have, and takes every one that it has', () => {
  const refused = [
    "invoke('get_infos')",
    "invoke('Get_Info')",
    "invoke('check_update', { repaired: true })",
    "invoke('check_update', { repair: 'yes' })",
    "invoke('check_update')",
    "invoke('open_link')",
    "invoke('get_info', {})",
    "invoke<CheckResult>('check_update', { repair: false })",
    "(await invoke('get_info')) satisfies CheckResult",
    "(await invoke('close_game')) satisfies null",
  ];
  const taken = [
    "(await invoke('get_info')) satisfies InfoSnapshot",
    "(await invoke('check_update', { repair: true })) satisfies CheckResult",
    "(await invoke('close_game')) satisfies boolean",
    "(await invoke('save_settings', { input })) satisfies InfoSnapshot",
    "(await invoke('open_link', { url: 'https://tolvaren.example/' })) satisfies null",
    "invoke('get_news'), invoke('refresh_channels'), invoke('play'), invoke('cancel_update'), invoke('open_install_dir')",
  ];
  const head = [
    "import { invoke } from './src/native';",
    "import type { CheckResult, InfoSnapshot, SettingsInput } from './src/types';",
    'declare const input: SettingsInput;',
  ];
  const calls = [...refused, ...taken];
  const source = [...head, ...calls.map((call, i) => `export async function f${i}() { return ${call}; }`)].join('\n');
  const errors = typeErrors(source);
  const lines = new Set(errorLines(errors));
  const lineOf = (i) => head.length + i + 1;
  refused.forEach((call, i) => assert.ok(lines.has(lineOf(i)), `the type check takes ${call}`));
  taken.forEach((call, i) =>
    assert.ok(!lines.has(lineOf(refused.length + i)), `the type check refuses ${call}:\n${errors.join('\n')}`),
  );
  assert.deepEqual(
    [...lines].filter((line) => line <= head.length),
    [],
    errors.join('\n'),
  );
});
