// The measurements' set-up: the programs of the build named first on the
// command line (default build/default), set where fixtures.js reads them,
// before fixtures.js is loaded; the runs asked for second.
//
//   node measure_X.mjs [BUILD_DIR] [RUNS]
import path from 'node:path';

export const build = path.resolve(process.argv[2] ?? '../../../build/default');
export const source = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
process.env.KLANGBAU_WEB_BINARY = path.join(build, 'tools/web/klangbau-web');
export const klangbau = process.env.KLANGBAU_BINARY ?? path.join(build, 'klangbau');
process.env.KLANGBAU_BINARY = klangbau;
process.env.MAKE_DEMO_SOUNDS_BINARY = path.join(build, 'tools/make_demo_sounds');
process.env.KLANGBAU_SOURCE_DIR = source;
export const { demoProject, startServer } = await import('./fixtures.js');

/** @param {number} fallback  the runs when none are asked for */
export const runsAsked = (fallback) => Number(process.argv[3] ?? fallback);

export const median = (/** @type {number[]} */ values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
