// What each test of a file or block that mounts parts of the page starts from and leaves behind:
// before it a fresh Pinia and a new FakeBridge; after it the wrappers it kept unmounted, the bridge
// removed and the document's body emptied (dialogs and popovers are drawn there).
import { afterEach, beforeEach } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import type { VueWrapper } from "@vue/test-utils";
import { FakeBridge } from "./fake_bridge";

export interface FreshPage {
  /** The running test's bridge. */
  readonly bridge: FakeBridge;
  /** Unmounts the wrapper once the test is over, unless the test did; gives it back. */
  keep<W extends VueWrapper>(wrapper: W): W;
}

/** Registers the set-up and tear-down above for each test of the enclosing block (or file). A
 * block's own hooks run after this set-up and before this tear-down. */
export function freshPageEachTest(): FreshPage {
  let bridge: FakeBridge | null = null;
  const kept: VueWrapper[] = [];
  beforeEach(() => {
    setActivePinia(createPinia());
    bridge = new FakeBridge();
  });
  afterEach(() => {
    // A test may have unmounted one itself (to see what that lets go of).
    for (const wrapper of kept.splice(0)) if (!wrapper.vm.$.isUnmounted) wrapper.unmount();
    bridge?.remove();
    bridge = null;
    document.body.innerHTML = "";
  });
  return {
    get bridge(): FakeBridge {
      if (bridge === null) throw new Error("the bridge exists only while a test runs");
      return bridge;
    },
    keep<W extends VueWrapper>(wrapper: W): W {
      kept.push(wrapper);
      return wrapper;
    },
  };
}
