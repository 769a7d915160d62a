/**
 * Content tag for de-duplication: 32-bit FNV-1a over the text's 16-bit code
 * units, in lower-case hexadecimal, a colon and the text's length. Tags are
 * only ever compared with tags this page stored itself.
 */
export function hashTag(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619);
  }
  return `${(hash >>> 0).toString(16)}:${text.length}`;
}
