// Shrinks headings and labels whose longest word is wider than their box (long German compounds, for instance),
// so no word spills out of the sign-in card or the top rail's title. Chinese and other texts without Latin words
// are never shrunk: they wrap between any two characters.

const LOGIN_SELECTORS = [
  ".qvx-login-brand span",
  ".qvx-login-header h1",
  ".qvx-login-header p",
  ".qvx-login-form h2",
  ".qvx-login-form label",
  ".qvx-login-form .load-error",
  ".qvx-login-form button[type='submit']",
  ".qvx-login-version span",
  ".qvx-login-language p",
].join(", ");

const TITLE_SELECTORS = "h1, h2, .panel-label";

const LATIN_WORD = /[\p{Script=Latin}\p{M}]+(?:['’][\p{Script=Latin}\p{M}]+)*/gu;

// The words whose width must fit: the whole text when the element does not wrap, else each run of Latin letters
// and combining marks (an apostrophe inside a run keeps it one word).
export function headingWords(text: string, wraps: boolean): string[] {
  if (!wraps) return text === "" ? [] : [text];
  return text.match(LATIN_WORD) ?? [];
}

// The font size, in pixels, at which a word of `widest` pixels (measured at `size`) fits into `available` pixels.
export function fittedFontSize(size: number, available: number, widest: number): number {
  return Math.floor(((size * (available - 1)) / widest) * 100) / 100;
}

export type HeadingFitScope = "login" | "toprail";

// Starts fitting the sign-in page or the top rail's title; the returned function ends it and puts every fitted
// element's own font size back.
export function startHeadingFit(scopeKind: HeadingFitScope): () => void {
  const scope = document.querySelector<HTMLElement>(scopeKind === "login" ? ".qvx-login-page" : "#qvx-toprail-page-slot");
  if (!scope) return () => {};
  const measure = document.createElement("span");
  measure.setAttribute("aria-hidden", "true");
  Object.assign(measure.style, {
    position: "fixed",
    left: "-10000px",
    top: "0",
    visibility: "hidden",
    whiteSpace: "nowrap",
    pointerEvents: "none",
  });
  document.body.appendChild(measure);
  const ownSizes = new Map<HTMLElement, string>();
  const resize = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(() => pass());
  let observedBox: Element | null = null;

  function widestWord(element: HTMLElement, style: CSSStyleDeclaration): number {
    measure.style.font = style.font;
    measure.style.letterSpacing = style.letterSpacing;
    measure.style.textTransform = style.textTransform;
    let widest = 0;
    for (const word of headingWords(element.textContent ?? "", style.whiteSpace !== "nowrap")) {
      measure.textContent = word;
      widest = Math.max(widest, measure.getBoundingClientRect().width);
    }
    return widest;
  }

  function pass(): void {
    const box = scopeKind === "login" ? scope : scope!.querySelector(".qvx-toprail-title");
    if (resize && box !== observedBox) {
      if (observedBox) resize.unobserve(observedBox);
      if (box) resize.observe(box);
      observedBox = box;
    }
    if (!box) return;
    const elements = [...box.querySelectorAll<HTMLElement>(scopeKind === "login" ? LOGIN_SELECTORS : TITLE_SELECTORS)];
    for (const element of elements) {
      if (!ownSizes.has(element)) ownSizes.set(element, element.style.fontSize);
      element.style.fontSize = ownSizes.get(element) ?? "";
    }
    // The box is measured with every text at its own size: the rail's title box is as wide as its content, so
    // measured around a shrunk title it would keep the title shrunk in a window grown wide again.
    const boxWidth = box.getBoundingClientRect().width;
    if (boxWidth <= 1) return;
    for (const element of elements) {
      const style = getComputedStyle(element);
      const available =
        scopeKind === "login"
          ? element.getBoundingClientRect().width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)
          : boxWidth;
      if (!(available > 1)) continue;
      const widest = widestWord(element, style);
      if (widest > available) {
        element.style.fontSize = `${fittedFontSize(parseFloat(style.fontSize), available, widest)}px`;
      }
    }
  }

  const mutations = new MutationObserver(() => pass());
  mutations.observe(scope, { childList: true, characterData: true, subtree: true });
  window.addEventListener("resize", pass);
  pass();
  let ended = false;
  void document.fonts?.ready.then(() => {
    if (!ended) pass();
  });

  return () => {
    ended = true;
    mutations.disconnect();
    resize?.disconnect();
    window.removeEventListener("resize", pass);
    measure.remove();
    for (const [element, size] of ownSizes) element.style.fontSize = size;
  };
}
