// Lint of the page: the recommended rules of ESLint and typescript-eslint, with type information
// for the page's sources (unhandled promises, promises passed where a value is expected).
// Formatting is prettier's, not ESLint's.
import js from '@eslint/js';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  {
    files: ['src/**/*.ts'],
    extends: [tseslint.configs.recommendedTypeChecked],
    languageOptions: {
      globals: globals.browser,
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    rules: {
      // A failed native call rejects with what the shell delivered (a {code, message} object or
      // the shell's own text), and callers read it as such: it is no Error.
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
    },
  },
  {
    // The browser tests and tools run in Node; functions they pass to page.evaluate run in the page.
    files: ['tests/**/*.mjs', 'tools/**/*.mjs', '*.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
