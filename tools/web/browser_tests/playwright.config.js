// The page's browser tests: Debian's chromium, driven by its path (no
// browser of Playwright's own is downloaded).  The programs come from the
// build, named in the environment by CTest (see CMakeLists.txt).
import { defineConfig } from '@playwright/test';

export default defineConfig({
  testDir: '.',
  testMatch: '*.spec.js',
  timeout: 240_000,
  workers: 1,
  reporter: [['list']],
  outputDir: process.env.KLANGBAU_BROWSER_OUTPUT ?? 'test-results',
  use: {
    viewport: { width: 1366, height: 768 },
    launchOptions: {
      executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-first-run'],
    },
  },
});
