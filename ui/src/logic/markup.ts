// Markup for the status area, the problem box and the flows' status lines,
// and the classes of the log's plain-text lines. Only the page's own template
// text becomes markup; every interpolated value is escaped, so a realm, path,
// key id or server text always shows literally.

declare const markupBrand: unique symbol;

/** How a log line is coloured: "ok" green, "err" red, null plain. */
export type LogClass = "ok" | "err" | null;

export interface LogLine {
  text: string;
  cls: LogClass;
}

/** A piece of HTML whose outside values were escaped when it was built. */
export interface Markup {
  readonly html: string;
  readonly [markupBrand]: true;
}

const REPLACEMENTS: Record<string, string> = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  '"': "&quot;",
  "'": "&#39;",
};

/** The five replacements of the page's escaping, and nothing else. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => REPLACEMENTS[c]);
}

function trusted(html: string): Markup {
  return { html } as Markup;
}

/**
 * Builds markup from a template: the literal parts are the page's own
 * markup; a `Markup` value is inserted as it is, anything else escaped.
 */
export function markup(parts: TemplateStringsArray, ...values: unknown[]): Markup {
  let html = parts[0];
  values.forEach((value, i) => {
    html += isMarkup(value) ? value.html : escapeHtml(String(value));
    html += parts[i + 1];
  });
  return trusted(html);
}

function isMarkup(value: unknown): value is Markup {
  return typeof value === "object" && value !== null && typeof (value as { html?: unknown }).html === "string";
}

/** Plain text as markup. */
export function text(value: string): Markup {
  return trusted(escapeHtml(value));
}

/** Text in the red error style. */
export function errText(value: string): Markup {
  return markup`<span class="err">${value}</span>`;
}

/** Text in the green confirmation style. */
export function okText(value: string): Markup {
  return markup`<span class="ok">${value}</span>`;
}

/** Joins pieces of markup. */
export function join(...pieces: Markup[]): Markup {
  return trusted(pieces.map((p) => p.html).join(""));
}
