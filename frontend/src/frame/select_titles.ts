// The component library gives a select's shown value a title attribute; the web view draws it as a
// tooltip right over the select's open menu, hiding the option under the pointer. The select
// already shows that text, so the attribute is taken off wherever a select appears.

const SELECTION = ".n-base-selection";

function strip(root: ParentNode): void {
  for (const element of Array.from(root.querySelectorAll(`${SELECTION} [title], ${SELECTION}[title]`))) element.removeAttribute("title");
}

/** Keeps selects under `root` free of title tooltips; returns the function that stops it. */
export function keepSelectsUntitled(root: HTMLElement): () => void {
  strip(root);
  const watch = new MutationObserver((changes) => {
    for (const change of changes) {
      const target = change.target;
      if (change.type === "attributes") {
        if (target instanceof Element && target.hasAttribute("title") && target.closest(SELECTION) !== null) target.removeAttribute("title");
      } else if (target instanceof Element && target.closest(SELECTION) !== null) {
        strip(target.closest(SELECTION) ?? target);
      } else {
        for (const node of Array.from(change.addedNodes)) if (node instanceof Element) strip(node);
      }
    }
  });
  watch.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ["title"] });
  return () => watch.disconnect();
}
