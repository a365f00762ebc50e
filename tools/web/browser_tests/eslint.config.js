// ESLint over the page's modules (in the browser) and these tests' own
// (in Node), run from tools/web by lint.sh.
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  { rules: { eqeqeq: 'error', 'prefer-const': 'error', 'no-shadow': 'error' } },
  {
    files: ['page/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals.browser },
  },
  {
    // The tests run in Node and hand functions to the page, which run there.
    files: ['browser_tests/*.js', 'browser_tests/*.mjs'],
    languageOptions: {
      ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.node, ...globals.browser },
    },
    // A Playwright fixture that needs no other names its parameters with `{}`.
    rules: { 'no-empty-pattern': ['error', { allowObjectPatternsAsParameters: true }] },
  },
  { ignores: ['browser_tests/node_modules/', 'browser_tests/test-results/'] },
];
