// Progress events by phase, and the byte format they are written in.

import assert from 'node:assert/strict';
import { HOLD, browserSuite, eventually, progress, text } from './harness.mjs';

const suite = browserSuite();

const MiB = 1024 * 1024;

async function barState(page) {
  return page.evaluate(() => {
    const bar = document.getElementById('progress');
    const fill = document.getElementById('progress-fill');
    return {
      text: document.getElementById('status-text').textContent,
      detail: document.getElementById('status-detail').textContent,
      error: document.getElementById('status-text').classList.contains('error'),
      bar: bar.classList.contains('indeterminate')
        ? 'indeterminate'
        : `${bar.getAttribute('aria-valuenow')} ${fill.style.width}`,
      striped: bar.classList.contains('extracting'),
    };
  });
}

// [event, status text, detail, bar ("indeterminate" or "aria-valuenow width"), striped]
const PHASES = [
  [progress('checking'), 'Procurando atualizações…', '', 'indeterminate', false],
  [
    progress('validating', { loaded: 50, total: 200, filesDone: 3, filesTotal: 10 }),
    'Verificando arquivos…',
    '3/10 arquivos',
    '25 25%',
    false,
  ],
  [progress('validating'), 'Verificando arquivos…', '', 'indeterminate', false],
  [
    progress('downloading', {
      bundle: true,
      loaded: MiB,
      total: 4 * MiB,
      filesDone: 2,
      filesTotal: 8,
      speed: 512 * 1024,
    }),
    'Baixando o jogo (pacote completo)…',
    '1\u00a0MB de 4\u00a0MB · 2/8 arquivos prontos · 512\u00a0KB/s',
    '25 25%',
    false,
  ],
  // The bundle pass reports its own fraction, which wins over the byte count.
  [
    progress('downloading', { bundle: true, loaded: MiB, total: 4 * MiB, filesDone: 2, filesTotal: 8, fraction: 0.6 }),
    'Baixando o jogo (pacote completo)…',
    '1\u00a0MB de 4\u00a0MB · 2/8 arquivos prontos',
    '60 60%',
    false,
  ],
  [
    progress('downloading', { bundle: true, fraction: 0.125 }),
    'Baixando o jogo (pacote completo)…',
    '',
    '13 12.5%',
    false,
  ],
  [
    progress('downloading', {
      remaining: true,
      loaded: MiB,
      total: 4 * MiB,
      filesDone: 1,
      filesTotal: 3,
      speed: 512 * 1024,
    }),
    'Baixando arquivos restantes…',
    '1/3 arquivos · 1\u00a0MB de 4\u00a0MB · 512\u00a0KB/s',
    '25 25%',
    false,
  ],
  [
    progress('downloading', { loaded: 3 * MiB, total: 4 * MiB, filesDone: 1, filesTotal: 3 }),
    'Baixando atualização…',
    '1/3 arquivos · 3\u00a0MB de 4\u00a0MB',
    '75 75%',
    false,
  ],
  [
    progress('downloading', { loaded: 1536, total: 3072 }),
    'Baixando nova versão do launcher…',
    '1,5\u00a0KB de 3\u00a0KB',
    '50 50%',
    false,
  ],
  [
    progress('downloading', { loaded: 1536, speed: 100 }),
    'Baixando nova versão do launcher…',
    '100\u00a0B/s',
    'indeterminate',
    false,
  ],
  [
    progress('downloading', { loaded: 1, total: 4, fraction: null }),
    'Baixando nova versão do launcher…',
    '1\u00a0B de 4\u00a0B',
    '25 25%',
    false,
  ],
  [
    progress('downloading', { loaded: 9, total: 4 }),
    'Baixando nova versão do launcher…',
    '9\u00a0B de 4\u00a0B',
    '100 100%',
    false,
  ],
  [
    progress('extracting', { filesDone: 5, filesTotal: 10, fraction: 0.5 }),
    'Extraindo e verificando arquivos…',
    '5/10 arquivos',
    '50 50%',
    true,
  ],
  [
    progress('extracting', { filesDone: 5, filesTotal: 10 }),
    'Extraindo e verificando arquivos…',
    '5/10 arquivos',
    'indeterminate',
    true,
  ],
  [
    progress('applying', { filesDone: 0, filesTotal: 4, loaded: 1, total: 2 }),
    'Instalando arquivos…',
    '0/4 arquivos',
    'indeterminate',
    false,
  ],
  [progress('applying', { filesDone: 1, filesTotal: 4 }), 'Instalando arquivos…', '1/4 arquivos', '25 25%', false],
  [progress('cleaning', { filesDone: 1, filesTotal: 4 }), 'Limpando arquivos antigos…', '', 'indeterminate', false],
];

suite.test(
  'each phase sets its status, detail and bar',
  {
    responders: { check_update: HOLD },
  },
  async ({ page, fake }) => {
    await fake.next('check_update');
    for (const [event, statusText, detail, bar, striped] of PHASES) {
      await fake.emit('progress', event);
      assert.deepEqual(
        await barState(page),
        { text: statusText, detail, error: false, bar, striped },
        JSON.stringify(event),
      );
    }
  },
);

suite.test(
  'done fills the bar and error empties it, both leaving the texts; other phases only drop the stripes',
  {
    responders: { check_update: HOLD },
  },
  async ({ page, fake }) => {
    await fake.next('check_update');
    await fake.emit('progress', progress('extracting', { filesDone: 1, filesTotal: 2, fraction: 0.5 }));
    await fake.emit('progress', progress('done'));
    assert.deepEqual(await barState(page), {
      text: 'Extraindo e verificando arquivos…',
      detail: '1/2 arquivos',
      error: false,
      bar: '100 100%',
      striped: false,
    });
    await fake.emit('progress', progress('extracting', { filesDone: 1, filesTotal: 2, fraction: 0.5 }));
    await fake.emit('progress', progress('paused', { fraction: 0.9 }));
    assert.deepEqual(await barState(page), {
      text: 'Extraindo e verificando arquivos…',
      detail: '1/2 arquivos',
      error: false,
      bar: '50 50%',
      striped: false,
    });
    await fake.emit('progress', progress('error'));
    assert.equal((await barState(page)).bar, '0 0%');
  },
);

suite.test(
  'a progress event after a failed check is not red',
  {
    responders: { check_update: { reject: { code: 'network', message: 'down' } } },
  },
  async ({ page, fake }) => {
    await eventually(async () =>
      assert.equal(await text(page, '#status-text'), 'Não foi possível conectar ao servidor de atualização.'),
    );
    await fake.emit('progress', progress('checking'));
    assert.equal((await barState(page)).error, false);
  },
);

// [bytes, text]
const BYTES = [
  [0, '0\u00a0B'],
  [1, '1\u00a0B'],
  [1023, '1.023\u00a0B'],
  [1024, '1\u00a0KB'],
  [1536, '1,5\u00a0KB'],
  [1100, '1,1\u00a0KB'],
  [10 * 1024 + 1000, '11\u00a0KB'],
  [MiB, '1\u00a0MB'],
  [MiB - 1, '1.024\u00a0KB'],
  [1.25 * MiB, '1,3\u00a0MB'],
  [5 * 1024 ** 3, '5\u00a0GB'],
  [1.2 * 1024 ** 3, '1,2\u00a0GB'],
  [1024 ** 4, '1.024\u00a0GB'],
  [3.5 * 1024 ** 4, '3.584\u00a0GB'],
];

suite.test(
  'formatBytes writes pt-BR numbers with at most one decimal and a no-break space before the unit',
  {
    responders: { check_update: HOLD },
  },
  async ({ page, fake }) => {
    await fake.next('check_update');
    for (const [bytes, written] of BYTES) {
      await fake.emit('progress', progress('downloading', { loaded: bytes, total: 1 }));
      assert.equal(await text(page, '#status-detail'), `${written} de 1\u00a0B`, String(bytes));
    }
  },
);
