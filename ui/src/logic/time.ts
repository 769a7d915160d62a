// The one way the page writes a moment: the local time of day in 24 hours
// with seconds, "14:05:09", and the date in front, "2026-12-15 14:05:09",
// only when the moment is not on the same local day as now. The same form
// in the log, the status lines and the problem box, whatever the locale.

const two = (n: number): string => String(n).padStart(2, "0");

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** `whenMs` as the user reads it at `nowMs`. */
export function timeText(whenMs: number, nowMs: number = Date.now()): string {
  const when = new Date(whenMs);
  const clock = `${two(when.getHours())}:${two(when.getMinutes())}:${two(when.getSeconds())}`;
  if (sameLocalDay(when, new Date(nowMs))) return clock;
  return `${when.getFullYear()}-${two(when.getMonth() + 1)}-${two(when.getDate())} ${clock}`;
}
