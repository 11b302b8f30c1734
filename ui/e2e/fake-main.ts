// The page over the scriptable fake bridge, for browser tests: a test defines
// `window.__setupFake(fake)` in an init script to fill the fake before the page starts.
import { mount } from 'svelte';
import App from '../src/App.svelte';
import { setBridge } from '../src/bridge/bridge';
import { FakeBridge, fakeEntry } from '../src/lib/fakeBridge';

declare global {
  interface Window {
    __fake: FakeBridge;
    __fakeEntry: typeof fakeEntry;
    __setupFake?: (fake: FakeBridge) => void;
  }
}

const fake = new FakeBridge();
window.__fake = fake;
window.__fakeEntry = fakeEntry;
window.__setupFake?.(fake);
setBridge(fake);
const target = document.getElementById('app');
if (target) mount(App, { target });
