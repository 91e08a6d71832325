// The playlist generator in a worker thread, as the studio runs it: a 48-hour playlist from a catalog of
// 20,000 tracks, timed inside the worker, against a 1-hour playlist from the same catalog in the same run
// (the reference). The work grows with the positions filled, so the ratio stays near the ratio of the
// positions; a much larger ratio means a position costs more the longer the list gets. While the worker
// runs, the main thread's timer lag is measured to show that the page stays responsive.
// Usage: node generator_bench.mjs [--max-ratio=N]
import { buildSync } from '../../ui/node_modules/esbuild/lib/main.js';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';

const here = dirname(fileURLToPath(import.meta.url));
const maxRatio = Number((process.argv.find((a) => a.startsWith('--max-ratio=')) ?? '--max-ratio=0').split('=')[1]);
const work = mkdtempSync(join(tmpdir(), 'vz-generator-bench-'));

const entry = join(work, 'worker-entry.ts');
writeFileSync(
  entry,
  `import { parentPort } from 'node:worker_threads';
import { generatePlaylist } from ${JSON.stringify(join(here, '../../ui/src/features/playlist/generator.ts'))};
parentPort.on('message', (request) => {
  const started = performance.now();
  let progress = 0;
  const result = generatePlaylist(request, () => progress++);
  const ms = performance.now() - started;
  parentPort.postMessage({ ms, entries: result.entries.length, complete: result.complete, progress, warnings: result.warnings });
});
`,
);
const bundle = join(work, 'worker.mjs');
buildSync({ entryPoints: [entry], bundle: true, format: 'esm', platform: 'node', outfile: bundle, logLevel: 'error' });

function catalog(n) {
  const media = [];
  for (let i = 0; i < n; i++) {
    media.push({
      id: `bench-${i}`,
      path: `/bench/music/file${i}.mp3`,
      nativePath: `/bench/music/${i % 40}/file${i}.mp3`,
      title: `Track ${i}`,
      artist: `Artist ${i % 1997}`,
      album: `Album ${i % 4001}`,
      durationMs: 150_000 + ((i * 7919) % 150_000),
      codec: 'MP3',
      kind: 'music',
      tags: [i % 3 === 0 ? 'хит' : 'ретро', i % 5 === 0 ? 'медленная' : 'быстрая'],
      analysisState: 'ready',
      suggestedOverlapMs: 900,
    });
  }
  return media;
}

const media = catalog(20_000);
const request = (hours) => ({
  language: 'ru',
  options: {
    title: 'Bench',
    date: '2026-12-15',
    startTime: '00:00',
    hours,
    seed: 'bench-seed',
    rules: { artistMinutes: 60, songMinutes: 1440, albumMinutes: 120 },
    categories: [
      { name: 'Хит', tags: ['хит'], excludeTags: [], folder: '' },
      { name: 'Ретро', tags: ['ретро'], excludeTags: ['медленная'], folder: '' },
      { name: 'Медленная', tags: ['медленная'], excludeTags: [], folder: '' },
    ],
  },
  history: [],
  reservations: [],
  media,
});

function runInWorker(req) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(bundle);
    let lag = 0;
    let last = performance.now();
    const ticker = setInterval(() => {
      const now = performance.now();
      lag = Math.max(lag, now - last - 10);
      last = now;
    }, 10);
    worker.once('message', (answer) => {
      clearInterval(ticker);
      void worker.terminate();
      resolve({ ...answer, lag });
    });
    worker.once('error', (e) => {
      clearInterval(ticker);
      reject(e);
    });
    worker.postMessage(req);
  });
}

try {
  await runInWorker(request(1)); // warm-up
  const reference = await runInWorker(request(1));
  const target = await runInWorker(request(48));
  const ratio = target.ms / reference.ms;
  const positions = target.entries / Math.max(1, reference.entries);
  console.log(`reference: 1 h from 20,000 tracks: ${reference.entries} entries in ${reference.ms.toFixed(1)} ms`);
  console.log(
    `target: 48 h from 20,000 tracks: ${target.entries} entries (complete: ${target.complete}) in ${target.ms.toFixed(1)} ms in the worker`,
  );
  console.log(`ratio: ${ratio.toFixed(1)} for ${positions.toFixed(1)} times the positions`);
  console.log(`main thread: longest timer lag while the worker ran: ${target.lag.toFixed(1)} ms`);
  if (target.warnings.length) console.log(`warnings: ${target.warnings.join(' | ')}`);
  if (!target.complete) {
    console.log('RATIOS FAILED: the 48-hour playlist was not filled');
    process.exitCode = 1;
  } else if (maxRatio > 0 && ratio > maxRatio) {
    console.log(`RATIOS FAILED: ratio ${ratio.toFixed(1)} above ${maxRatio}`);
    process.exitCode = 1;
  } else console.log('RATIOS OK');
} finally {
  rmSync(work, { recursive: true, force: true });
}
