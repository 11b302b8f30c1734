// Node.js with the page's modules compiled for the client, so runes behave in tests
// as they do in the web view (effects run, deriveds are cached).
export default {
  name: 'client-node',
  viteEnvironment: 'client',
  setup() {
    return { teardown() {} };
  },
};
