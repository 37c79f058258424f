// The update check: every answer, every error text, the busy state, the game-running
// question, and play.

import assert from 'node:assert/strict';
import {
  HOLD,
  browserSuite,
  channel,
  disabled,
  eventually,
  hasClass,
  hidden,
  makeInfo,
  pause,
  progress,
  ready,
  text,
} from './harness.mjs';

const suite = browserSuite();

async function statusOf(page) {
  return {
    text: await text(page, '#status-text'),
    detail: await text(page, '#status-detail'),
    error: await hasClass(page, '#status-text', 'error'),
    value: await page.locator('#progress').getAttribute('aria-valuenow'),
    play: !(await disabled(page, '#btn-play')),
    repair: !(await disabled(page, '#btn-repair')),
  };
}

const untilStatus = (page, wanted) => eventually(async () => assert.equal(await text(page, '#status-text'), wanted));

const TEST_CHANNEL = makeInfo({
  channel: 'test',
  channels: [channel('live', 'Oficial'), channel('test', 'Teste')],
  closedChannels: [],
});

// [name, info, repair, downloaded, deleted, expected detail]
const READY_CASES = [
  ['nothing to do', makeInfo(), false, 0, 0, 'Versão 1.2.3'],
  ['files updated', makeInfo(), false, 2, 1, 'Versão 1.2.3 · 3 arquivo(s) atualizado(s)'],
  ['repair, all intact', makeInfo(), true, 0, 0, 'Versão 1.2.3 · todos os arquivos estão íntegros'],
  ['repair, files repaired', makeInfo(), true, 1, 1, 'Versão 1.2.3 · 2 arquivo(s) reparado(s)'],
  ['another channel', TEST_CHANNEL, false, 0, 0, 'Servidor de Teste · Versão 1.2.3'],
];

for (const [name, info, repair, downloaded, deleted, detail] of READY_CASES) {
  suite.test(
    `ready: ${name}`,
    {
      info,
      responders: { check_update: ready('1.2.3', downloaded, deleted) },
    },
    async ({ page, fake }) => {
      await untilStatus(page, 'Pronto para jogar!');
      if (repair) {
        await page.click('#btn-repair');
        await eventually(() => assert.equal(fake.count('check_update'), 2));
        assert.deepEqual(
          fake.calls.filter((c) => c.name === 'check_update').map((c) => c.args.repair),
          [false, true],
        );
      }
      await eventually(async () =>
        assert.deepEqual(await statusOf(page), {
          text: 'Pronto para jogar!',
          detail,
          error: false,
          value: '100',
          play: true,
          repair: true,
        }),
      );
    },
  );
}

suite.test(
  'offline: play the installed version, no red text, empty bar',
  {
    responders: {
      check_update: {
        status: 'offline',
        version: '1.1.0',
        downloadedFiles: 0,
        deletedFiles: 0,
        message: 'HTTP error: x',
      },
    },
  },
  async ({ page }) => {
    await eventually(async () =>
      assert.deepEqual(await statusOf(page), {
        text: 'Sem conexão com o servidor.',
        detail: 'Você pode jogar a versão instalada (1.1.0).',
        error: false,
        value: '0',
        play: true,
        repair: true,
      }),
    );
  },
);

suite.test(
  'restarting: the last words before the launcher ends',
  {
    responders: {
      check_update: { status: 'restarting', version: '0.5.0', downloadedFiles: 0, deletedFiles: 0, message: null },
    },
  },
  async ({ page }) => {
    await untilStatus(page, 'Launcher atualizado para a versão 0.5.0. Reiniciando…');
    assert.equal(await disabled(page, '#btn-play'), true);
  },
);

const CLOSED_ANSWER = { status: 'closed', version: null, downloadedFiles: 0, deletedFiles: 0, message: null };
const CLOSED_INFO = makeInfo({ channels: [], closed: true, closedChannels: [channel('live'), channel('test')] });

suite.test(
  'closed while the page thought otherwise: refresh first, then closed mode',
  {
    responders: { check_update: CLOSED_ANSWER, refresh_channels: HOLD },
  },
  async ({ page, fake }) => {
    (await fake.next('refresh_channels')).resolve({ info: makeInfo(), notice: null, verified: true });
    const second = await fake.next('refresh_channels');
    assert.equal(await hidden(page, '#actions-closed'), true);
    await second.resolve({ info: CLOSED_INFO, notice: null, verified: true });
    await untilStatus(page, 'Servidores fechados');
    assert.equal(await hidden(page, '#actions-closed'), false);
    assert.equal(await hidden(page, '#actions-game'), true);
  },
);

suite.test(
  'closed answer but the refreshed list is still open: last status stays, no play',
  {
    responders: { check_update: CLOSED_ANSWER },
  },
  async ({ page, fake }) => {
    await eventually(() => assert.equal(fake.count('refresh_channels'), 2));
    await pause(50);
    assert.deepEqual(await statusOf(page), {
      text: 'Procurando atualizações…',
      detail: '',
      error: false,
      value: '0',
      play: false,
      repair: true,
    });
    assert.equal(await hidden(page, '#actions-game'), false);
  },
);

suite.test(
  'closed answer with closed information already shown: no extra refresh',
  {
    info: CLOSED_INFO,
    responders: { check_update: CLOSED_ANSWER },
  },
  async ({ page, fake }) => {
    await eventually(() => assert.equal(fake.count('check_update'), 1));
    await pause(80);
    assert.equal(fake.count('refresh_channels'), 1);
    assert.equal(await text(page, '#status-text'), 'Servidores fechados');
  },
);

// [rejection value, status text, detail]
const ERROR_CASES = [
  [
    { code: 'network', message: 'HTTP error: 503' },
    'Não foi possível conectar ao servidor de atualização.',
    'HTTP error: 503',
  ],
  [
    { code: 'bad_signature', message: 'm' },
    'A atualização não passou na verificação de assinatura e foi bloqueada por segurança.',
    'm',
  ],
  [{ code: 'invalid_manifest', message: 'm' }, 'Os dados de atualização recebidos são inválidos.', 'm'],
  [{ code: 'integrity', message: 'm' }, 'Um arquivo baixado veio corrompido. Tente novamente.', 'm'],
  [{ code: 'io', message: 'I/O error on C:\\x' }, 'Erro ao gravar arquivos no disco.', 'I/O error on C:\\x'],
  [{ code: 'cancelled', message: 'm' }, 'Atualização cancelada.', 'm'],
  [{ code: 'not_installed', message: 'm' }, 'O jogo ainda não está instalado.', 'm'],
  [{ code: 'closed', message: 'm' }, 'Nenhum servidor aberto no momento.', 'm'],
  [{ code: 'launch', message: 'm' }, 'Não foi possível iniciar o jogo.', 'm'],
  [
    { code: 'config', message: 'nenhuma chave pública válida embutida' },
    'Configuração do launcher inválida.',
    'nenhuma chave pública válida embutida',
  ],
  [{ code: 'json', message: 'm' }, 'Ocorreu um erro.', 'm'],
  [
    { code: 'settings', message: 'A pasta do canal test não pode ser usada' },
    'Ocorreu um erro.',
    'A pasta do canal test não pode ser usada',
  ],
  [{ code: 'other', message: 'm' }, 'Ocorreu um erro.', 'm'],
  [{ code: 'toString', message: 'm' }, 'Ocorreu um erro.', 'm'],
  ['invalid args `repair`', 'Ocorreu um erro.', 'invalid args `repair`'],
];

suite.test(
  'each error code has its sentence, the message as detail, red text and an empty bar',
  {
    responders: { check_update: ready() },
  },
  async ({ page, fake }) => {
    await untilStatus(page, 'Pronto para jogar!');
    for (const [rejection, sentence, detail] of ERROR_CASES) {
      const before = fake.count('check_update');
      fake.set('check_update', { reject: rejection });
      await page.click('#btn-repair');
      await eventually(async () => {
        assert.equal(fake.count('check_update'), before + 1);
        assert.deepEqual(await statusOf(page), {
          text: sentence,
          detail,
          error: true,
          value: '0',
          play: false,
          repair: true,
        });
      });
    }
  },
);

// The native side's "busy" for a check of this launcher comes from a check that an earlier
// document of the window started before the page was loaded again: the page follows that
// check's progress to its end, then checks again, 5 s after its first call at the earliest.
const BUSY = { code: 'busy', message: 'uma verificação já está em andamento' };
const T0 = new Date('2025-03-05T12:00:00Z').getTime();

function busyThenReady() {
  let calls = 0;
  return () => (++calls === 1 ? { reject: BUSY } : ready());
}

suite.test(
  'busy: the page follows the running update to its end, then checks again and is ready',
  {
    clock: T0,
    responders: { check_update: busyThenReady() },
  },
  async ({ page, fake }) => {
    await untilStatus(page, 'Uma verificação já está em andamento.');
    assert.equal(await hasClass(page, '#status-text', 'error'), false, 'not an error: an update is under way');
    assert.equal(await disabled(page, '#btn-play'), true);
    assert.equal(await disabled(page, '#btn-repair'), true);
    await fake.emit('progress', progress('downloading', { loaded: 512, total: 1024, filesDone: 1, filesTotal: 4 }));
    await untilStatus(page, 'Baixando atualização…');
    await pause(200);
    assert.equal(fake.count('check_update'), 1, 'no second check while the first one runs');
    await fake.emit('progress', progress('applying', { filesDone: 4, filesTotal: 4 }));
    await fake.emit('progress', progress('done'));
    await page.clock.runFor(5_000);
    await eventually(async () =>
      assert.deepEqual(await statusOf(page), {
        text: 'Pronto para jogar!',
        detail: 'Versão 1.2.3',
        error: false,
        value: '100',
        play: true,
        repair: true,
      }),
    );
    assert.equal(fake.count('check_update'), 2);
  },
);

suite.test(
  'busy after the running update already ended: the page checks again 5 s after its first call',
  {
    clock: T0,
    responders: { check_update: HOLD },
  },
  async ({ page, fake }) => {
    const first = await fake.next('check_update');
    await fake.emit('progress', progress('error'));
    fake.set('check_update', ready());
    await first.reject(BUSY);
    await untilStatus(page, 'Uma verificação já está em andamento.');
    await page.clock.runFor(4_999);
    await pause(50);
    assert.equal(fake.count('check_update'), 1, 'no second call within 5 s');
    await page.clock.runFor(1);
    await untilStatus(page, 'Pronto para jogar!');
    assert.equal(fake.count('check_update'), 2);
    assert.equal(await disabled(page, '#btn-play'), false);
  },
);

suite.test(
  'busy with no progress to follow: the page asks again after a while',
  {
    clock: T0,
    responders: { check_update: { reject: BUSY } },
  },
  async ({ page, fake }) => {
    await eventually(() => assert.equal(fake.count('check_update'), 1));
    await page.clock.runFor(5_000);
    await eventually(() => assert.equal(fake.count('check_update'), 2));
    fake.set('check_update', ready());
    await page.clock.runFor(5_000);
    await untilStatus(page, 'Pronto para jogar!');
    assert.equal(await disabled(page, '#btn-play'), false);
  },
);

// The engine's "busy": another program (a second launcher) holds the install folder's lock. The
// refused check sends "checking" and "error" before its rejection, and nothing of the other
// program's work reaches the page.
const FOLDER_BUSY = { code: 'busy', message: 'another update is running for this install dir' };
const FOLDER_BUSY_TEXT = 'Uma verificação já está em andamento.';

async function refuseAsLocked(page, fake) {
  const call = await fake.next('check_update');
  await fake.emit('progress', progress('checking'));
  await fake.emit('progress', progress('error'));
  await call.reject(FOLDER_BUSY);
  await untilStatus(page, FOLDER_BUSY_TEXT);
}

// The pauses before the page checks again by itself: doubling from 10 s, at most 60 s.
const FOLDER_BUSY_PAUSES = [10_000, 20_000, 40_000, 60_000, 60_000];

suite.test(
  'another program updates the folder: an error, checked again after a growing pause, ready once it is done',
  {
    clock: T0,
    responders: { check_update: HOLD },
  },
  async ({ page, fake }) => {
    await refuseAsLocked(page, fake);
    assert.deepEqual(await statusOf(page), {
      text: FOLDER_BUSY_TEXT,
      detail: 'another update is running for this install dir',
      error: true,
      value: '0',
      play: false,
      repair: true,
    });
    for (const [i, wait] of FOLDER_BUSY_PAUSES.entries()) {
      await page.clock.runFor(wait - 1);
      await pause(50);
      assert.equal(fake.count('check_update'), i + 1, `no check before ${wait} ms`);
      await page.clock.runFor(1);
      if (i < FOLDER_BUSY_PAUSES.length - 1) await refuseAsLocked(page, fake);
    }
    // The other program is done.
    (await fake.next('check_update')).resolve(ready());
    await untilStatus(page, 'Pronto para jogar!');
    assert.equal(await disabled(page, '#btn-play'), false);
    assert.equal(fake.count('check_update'), FOLDER_BUSY_PAUSES.length + 1);

    // After another outcome the pause starts over, and the check again is the refused one.
    await page.click('#btn-repair');
    await refuseAsLocked(page, fake);
    await page.clock.runFor(FOLDER_BUSY_PAUSES[0] - 1);
    await pause(50);
    assert.equal(fake.count('check_update'), FOLDER_BUSY_PAUSES.length + 2);
    await page.clock.runFor(1);
    const again = await fake.next('check_update');
    assert.deepEqual(again.args, { repair: true });
    await again.resolve(ready());
    await untilStatus(page, 'Pronto para jogar!');
    await page.clock.runFor(120_000);
    await pause(50);
    assert.equal(fake.count('check_update'), FOLDER_BUSY_PAUSES.length + 3, 'nothing more by itself');
  },
);

suite.test(
  'another program updates the folder: a click during the pause checks at once, and the pause adds none',
  {
    clock: T0,
    responders: { check_update: HOLD },
  },
  async ({ page, fake }) => {
    await refuseAsLocked(page, fake);
    await page.clock.runFor(1_000);
    await page.click('#btn-repair');
    (await fake.next('check_update')).resolve(ready());
    await untilStatus(page, 'Pronto para jogar!');
    await page.clock.runFor(FOLDER_BUSY_PAUSES.at(-1));
    await pause(50);
    assert.equal(fake.count('check_update'), 2);
  },
);

suite.test(
  'while a check runs the buttons are disabled and a second click does nothing',
  {
    responders: { check_update: HOLD },
  },
  async ({ page, fake }) => {
    const check = await fake.next('check_update');
    assert.equal(await disabled(page, '#btn-repair'), true);
    assert.equal(await disabled(page, '#btn-retry'), true);
    assert.equal(await disabled(page, '#btn-play'), true);
    await page.click('#btn-repair', { force: true });
    await pause(50);
    assert.equal(fake.count('check_update'), 1);
    await check.resolve(ready());
    await eventually(async () => assert.equal(await disabled(page, '#btn-repair'), false));
  },
);

const GAME_RUNNING = { reject: { code: 'game_running', message: 'game running (pid 42)' } };

async function question(page) {
  await eventually(async () => assert.equal(await page.locator('#confirm').evaluate((d) => d.open), true));
  return {
    title: await text(page, '#confirm-title'),
    text: await text(page, '#confirm-text'),
    yes: await text(page, '#confirm-yes'),
    focused: await page.evaluate(() => document.activeElement?.textContent),
    // The question runs outside the busy state.
    repair: !(await disabled(page, '#btn-repair')),
  };
}

const QUESTION = {
  title: 'O jogo está aberto',
  text: 'Para atualizar, o Tolvaren precisa ser fechado. Deseja fechar o jogo agora?',
  yes: 'Fechar o jogo',
  focused: 'Cancelar',
  repair: true,
};

suite.test(
  'game running, yes, the game closes: the same check runs again, busy until it ends',
  {
    responders: { check_update: GAME_RUNNING, close_game: true },
  },
  async ({ page, fake }) => {
    // The start-up check meets the game; a repair does too and must be repeated as a repair.
    assert.deepEqual(await question(page), QUESTION);
    await page.click('#confirm button[value="no"]');
    await untilStatus(page, 'Atualização pendente.');
    await page.click('#btn-repair');
    assert.deepEqual(await question(page), QUESTION);
    fake.set('check_update', HOLD);
    await page.click('#confirm-yes');
    const again = await fake.next('check_update');
    assert.equal(again.args.repair, true);
    assert.ok(fake.names().indexOf('close_game') < fake.names().lastIndexOf('check_update'));
    assert.equal(await disabled(page, '#btn-repair'), true);
    assert.equal(await disabled(page, '#btn-retry'), true);
    await again.resolve(ready('2.0.0'));
    await untilStatus(page, 'Pronto para jogar!');
    assert.deepEqual(await statusOf(page), {
      text: 'Pronto para jogar!',
      detail: 'Versão 2.0.0 · todos os arquivos estão íntegros',
      error: false,
      value: '100',
      play: true,
      repair: true,
    });
  },
);

for (const [name, closeGame] of [
  ['answers false', false],
  ['is refused', { reject: { code: 'io', message: 'taskkill failed' } }],
]) {
  suite.test(
    `game running, yes, close_game ${name}: red status, no repeat`,
    {
      responders: { check_update: GAME_RUNNING, close_game: closeGame },
    },
    async ({ page, fake }) => {
      await question(page);
      await page.click('#confirm-yes');
      await eventually(async () =>
        assert.deepEqual(await statusOf(page), {
          text: 'Não foi possível fechar o jogo.',
          detail: 'Feche-o manualmente e tente de novo.',
          error: true,
          value: '0',
          play: false,
          repair: true,
        }),
      );
      assert.equal(fake.count('check_update'), 1);
    },
  );
}

for (const [name, answer, yesFirst] of [
  ['Cancelar', (page) => page.click('#confirm button[value="no"]'), false],
  // A yes to an earlier question must not count for this one.
  ['Escape after an earlier yes', (page) => page.keyboard.press('Escape'), true],
]) {
  suite.test(
    `game running, ${name}: the update is left pending`,
    {
      responders: { check_update: GAME_RUNNING, close_game: false },
    },
    async ({ page, fake }) => {
      let closeCalls = 0;
      if (yesFirst) {
        await question(page);
        await page.click('#confirm-yes');
        await untilStatus(page, 'Não foi possível fechar o jogo.');
        closeCalls = 1;
        await page.click('#btn-repair');
      }
      await fake.emit('progress', { phase: 'validating', loaded: 1, total: 4, filesDone: 0, filesTotal: 0, speed: 0 });
      await question(page);
      await answer(page);
      await eventually(async () =>
        assert.deepEqual(await statusOf(page), {
          text: 'Atualização pendente.',
          detail: 'Feche o jogo e clique em “Verificar arquivos”.',
          // the bar is left where the last progress put it
          error: true,
          value: '25',
          play: false,
          repair: true,
        }),
      );
      assert.equal(fake.count('close_game'), closeCalls);
    },
  );
}

suite.test(
  'a check started during the question keeps its busy state when the answer comes',
  {
    clock: new Date('2025-03-05T12:00:00Z').getTime(),
    responders: { check_update: GAME_RUNNING, close_game: true },
  },
  async ({ page, fake }) => {
    await question(page);
    // While the question is open a refresh finds another channel and starts its own check.
    fake.set('refresh_channels', { info: TEST_CHANNEL, notice: null, verified: true });
    fake.set('check_update', HOLD);
    await page.clock.runFor(31_000);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    const running = await fake.next('check_update');
    await page.click('#confirm-yes');
    await eventually(() => assert.equal(fake.count('close_game'), 1));
    await pause(50);
    // The repeat found a check running and stood back; that check still owns the buttons.
    assert.equal(fake.count('check_update'), 2);
    assert.equal(await disabled(page, '#btn-repair'), true);
    await running.resolve(ready());
    await untilStatus(page, 'Pronto para jogar!');
    assert.equal(await disabled(page, '#btn-repair'), false);
  },
);

// [rejection, sentence, detail]
const PLAY_FAILURES = [
  [
    { code: 'not_installed', message: 'o jogo ainda não foi instalado' },
    'O jogo ainda não está instalado.',
    'o jogo ainda não foi instalado',
  ],
  [
    { code: 'closed', message: 'nenhum servidor aberto no momento' },
    'Nenhum servidor aberto no momento.',
    'nenhum servidor aberto no momento',
  ],
  [{ code: 'io', message: 'denied' }, 'Erro ao gravar arquivos no disco.', 'denied'],
  [
    { code: 'invalid_manifest', message: 'unsafe path' },
    'Os dados de atualização recebidos são inválidos.',
    'unsafe path',
  ],
  [{ code: 'json', message: 'x' }, 'Não foi possível iniciar o jogo.', 'x'],
  ['shell refused the call', 'Não foi possível iniciar o jogo.', ''],
];

suite.test(
  'play: "Bom jogo!" on success, the code\'s sentence on failure, bar untouched',
  {},
  async ({ page, fake }) => {
    await untilStatus(page, 'Pronto para jogar!');
    await page.click('#btn-play');
    await untilStatus(page, 'Bom jogo!');
    assert.equal(await text(page, '#status-detail'), '');
    for (const [rejection, sentence, detail] of PLAY_FAILURES) {
      fake.set('play', { reject: rejection });
      await page.click('#btn-play');
      await eventually(async () =>
        assert.deepEqual(await statusOf(page), {
          text: sentence,
          detail,
          error: true,
          value: '100',
          play: true,
          repair: true,
        }),
      );
    }
    assert.equal(fake.count('play'), 1 + PLAY_FAILURES.length);
    assert.equal(fake.count('check_update'), 1);
  },
);

suite.test(
  'play does nothing after a failed check',
  {
    responders: { check_update: { reject: { code: 'network', message: 'down' } } },
  },
  async ({ page, fake }) => {
    await untilStatus(page, 'Não foi possível conectar ao servidor de atualização.');
    await page.click('#btn-play', { force: true });
    await pause(50);
    assert.equal(fake.count('play'), 0);
  },
);
