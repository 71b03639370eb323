// Keeps an element's bottom at the bottom of the page area that scrolls it (the window's, when
// nothing does): its max-height is the room from its top, measured with the page scrolled to its
// start, to the end of that area less its bottom padding; never below `minimum` pixels. Laid out
// again when the window or the page's content changes size.
import { onBeforeUnmount, watch, type Ref } from "vue";

function scrollingAncestor(el: HTMLElement): HTMLElement {
  for (let up = el.parentElement; up !== null; up = up.parentElement) {
    const overflow = getComputedStyle(up).overflowY;
    if (overflow === "auto" || overflow === "scroll") return up;
  }
  return document.documentElement;
}

export function fitToPageBottom(el: HTMLElement, minimum: number): void {
  const page = scrollingAncestor(el);
  const top = el.getBoundingClientRect().top - page.getBoundingClientRect().top - page.clientTop + page.scrollTop;
  const visible = page === document.documentElement ? window.innerHeight : page.clientHeight;
  const room = visible - (parseFloat(getComputedStyle(page).paddingBottom) || 0) - top;
  el.style.maxHeight = `${Math.max(minimum, Math.floor(room))}px`;
}

export function useFitToPageBottom(target: Ref<HTMLElement | null>, minimum: number): void {
  let watcher: ResizeObserver | null = null;
  let pending = 0;
  // In the next frame: the fit changes the size of what is watched.
  const refit = () => {
    if (pending !== 0) return;
    pending = requestAnimationFrame(() => {
      pending = 0;
      if (target.value !== null) fitToPageBottom(target.value, minimum);
    });
  };
  const stop = () => {
    watcher?.disconnect();
    watcher = null;
    window.removeEventListener("resize", refit);
    if (pending !== 0) cancelAnimationFrame(pending);
    pending = 0;
  };
  watch(
    target,
    (el) => {
      stop();
      if (el === null || typeof ResizeObserver === "undefined" || typeof requestAnimationFrame !== "function") return;
      fitToPageBottom(el, minimum);
      const page = scrollingAncestor(el);
      watcher = new ResizeObserver(refit);
      watcher.observe(page);
      if (page.firstElementChild !== null) watcher.observe(page.firstElementChild);
      window.addEventListener("resize", refit);
    },
    { flush: "post" },
  );
  onBeforeUnmount(stop);
}
