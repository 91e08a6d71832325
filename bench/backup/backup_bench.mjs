// A studio backup as the backup dialog makes one: the catalog and the settings read, checked, written
// out as text and stored in a file, then the file read back and checked as the restore's preview does.
// 10,000- and 50,000-item studios against a 500-item one in the same run (the reference), in interleaved
// rounds, medians compared. The work grows with the bytes, so each ratio should stay near the ratio of
// the file sizes (about 20 and 100); a much larger ratio means a track costs more the longer the catalog
// is. The goal is linear: a byte of the larger backups costs at most 1.5 times a byte of the small one.
// Usage: node backup_bench.mjs [--max-per-byte=N] [--rounds=N]
import { buildSync } from '../../ui/node_modules/esbuild/lib/main.js';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const option = (name, fallback) =>
  Number((process.argv.find((a) => a.startsWith(`--${name}=`)) ?? `--${name}=${fallback}`).split('=')[1]);
const maxPerByte = option('max-per-byte', 0);
const rounds = option('rounds', 5);
const GOAL_PER_BYTE = 1.5; // about linear in the bytes: at most 1.5 times the small backup's cost a byte
const work = mkdtempSync(join(tmpdir(), 'vz-backup-bench-'));

const entry = join(work, 'entry.ts');
const module = (path) => JSON.stringify(join(here, '../../ui/src/features/project', path));
writeFileSync(
  entry,
  `export { createBackupFile, chooseBackupFile } from ${module('backupOperations.ts')};
export { createStudioBackup, serializeStudioBackup } from ${module('studioBackup.ts')};
export { buildProjectRecord, defaultCartPads, PROJECT_KEY, AUTOSAVE_KEY } from ${module('projectRecords.ts')};
`,
);
const bundle = join(work, 'bundle.mjs');
buildSync({
  entryPoints: [entry],
  bundle: true,
  format: 'esm',
  platform: 'node',
  outfile: bundle,
  logLevel: 'error',
});
const studio = await import(pathToFileURL(bundle).href);

// Lean items, so that 50,000 of them, twice over (the catalog and the project's library), stay within
// the backup's size limit.
function catalog(n) {
  const media = [];
  for (let i = 0; i < n; i++) {
    media.push({
      id: `b${i}`,
      path: `${i}.mp3`,
      nativePath: `/m/${i}.mp3`,
      title: `Т${i}`,
      artist: `И${i % 1997}`,
      durationMs: 150_000 + ((i * 7919) % 150_000),
      codec: 'MP3',
      kind: 'music',
    });
  }
  return media;
}

// The station as the page keeps it: the catalog in the database, the project (which holds the whole
// library) and its autosave in the project records, the rest in the browser storage.
function station(n) {
  const media = catalog(n);
  const playlist = media.slice(0, 40).map((m, i) => ({ id: `e${i}`, kind: 'track', media: m }));
  const schedule = [
    {
      id: 's1',
      title: 'Утро',
      time: '06:00',
      days: 'daily',
      action: 'stop',
      enabled: true,
    },
  ];
  const project = JSON.stringify(
    studio.buildProjectRecord('Bench FM', playlist, schedule, studio.defaultCartPads(), media),
  );
  const values = new Map([
    ['velvicast-studio-theme', 'dark'],
    ['vlvc-catalog-roots-v1', JSON.stringify([{ path: '/srv/music' }])],
    ['vlvc-catalog-auto-scan-v1', 'false'],
    ['vlvc-library-tags-v1', JSON.stringify(['хит', 'ретро', 'медленная', 'быстрая'])],
  ]);
  const storage = { getItem: (key) => values.get(key) ?? null };
  const records = {
    [studio.PROJECT_KEY]: project,
    [studio.AUTOSAVE_KEY]: null,
  };
  const repository = {
    readMedia: async () => structuredClone(media),
    readProjectRecords: async () => ({ ...records }),
  };
  return { storage, repository };
}

function deps(s, file) {
  return {
    busy: () => false,
    prepareMaintenance: async () => () => undefined,
    saveDialog: async () => file,
    openDialog: async () => file,
    readFile: async (path) => readFileSync(path, 'utf8'),
    writeFile: async (path, contents) => writeFileSync(path, contents),
    createBackup: () => studio.createStudioBackup(s.storage, s.repository),
    serialize: studio.serializeStudioBackup,
    restore: async () => undefined,
    t: (text) => text,
  };
}

async function once(size) {
  const d = deps(stations.get(size), join(work, `backup-${size}.vlvcbackup`));
  let started = performance.now();
  const written = await studio.createBackupFile(d);
  const backupMs = performance.now() - started;
  started = performance.now();
  const chosen = await studio.chooseBackupFile(d);
  const readMs = performance.now() - started;
  if (!written || written.tracks !== size || chosen.backup.catalog.length !== size)
    throw new Error(`the ${size}-item backup did not come back whole`);
  return { backupMs, readMs, bytes: statSync(written.path).size };
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const SMALL = 500;
const LARGER = [10_000, 50_000];
const stations = new Map([SMALL, ...LARGER].map((n) => [n, station(n)]));

try {
  for (const n of stations.keys()) await once(n); // warm-up
  const runs = new Map([...stations.keys()].map((n) => [n, []]));
  for (let r = 0; r < rounds; r++) {
    for (let k = 0; k < 5; k++) runs.get(SMALL).push(await once(SMALL));
    for (const n of LARGER) runs.get(n).push(await once(n));
  }
  const pick = (size, key) => median(runs.get(size).map((run) => run[key]));
  console.log(
    `file: ${[SMALL, ...LARGER].map((n) => `${n} items ${(pick(n, 'bytes') / 1024).toFixed(0)} KiB`).join(', ')}; ` +
      `${rounds} interleaved rounds, medians`,
  );
  let worst = 0;
  for (const [label, key] of [
    ['backup written', 'backupMs'],
    ['backup read back and checked', 'readMs'],
  ]) {
    const small = pick(SMALL, key);
    const parts = [`${SMALL} items ${small.toFixed(1)} ms`];
    for (const n of LARGER) {
      const bytes = pick(n, 'bytes') / pick(SMALL, 'bytes');
      const ratio = pick(n, key) / small;
      worst = Math.max(worst, ratio / bytes);
      parts.push(
        `${n} items ${pick(n, key).toFixed(1)} ms: ratio ${ratio.toFixed(1)} for ${bytes.toFixed(1)} times the bytes ` +
          `(goal <= ${(GOAL_PER_BYTE * bytes).toFixed(0)})`,
      );
    }
    console.log(`${label}: ${parts.join('; ')}`);
  }
  console.log(
    `a byte costs at most ${worst.toFixed(2)} times a byte of the ${SMALL}-item backup (goal <= ${GOAL_PER_BYTE}): ` +
      (worst <= GOAL_PER_BYTE ? 'goal met' : 'goal NOT met'),
  );
  if (maxPerByte > 0 && worst > maxPerByte) {
    console.log(`RATIOS FAILED: a byte costs more than ${maxPerByte} times`);
    process.exitCode = 1;
  } else console.log('RATIOS OK');
} finally {
  rmSync(work, { recursive: true, force: true });
}
