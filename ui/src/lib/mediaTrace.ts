// While the page traces, what the viewer's audio or video element does: loading,
// playing, seeking and errors, with where the playhead is. Its source URL is never
// traced: it carries the media server's token.
import { trace, tracing, whenPainted } from './trace';

export const MEDIA_EVENTS = ['loadedmetadata', 'playing', 'pause', 'seeking', 'seeked', 'timeupdate', 'ended', 'error'] as const;

type Media = Pick<HTMLMediaElement, 'currentTime' | 'duration' | 'addEventListener' | 'removeEventListener'> & {
  error: { code: number } | null;
};

export function mediaLine(kind: string, event: string, el: Media): string {
  if (event === 'error') return `media ${kind} error ${el.error?.code ?? 0}`;
  const duration = Number.isFinite(el.duration) ? el.duration.toFixed(2) : '?';
  return `media ${kind} ${event} at ${el.currentTime.toFixed(2)} of ${duration}`;
}

/**
 * Where the element stands in the viewer's body once its size is known: "inside" when
 * its whole box, the controls along its bottom edge included, shows within the body.
 */
export function boxLine(kind: string, el: object): string {
  if (!(el instanceof Element)) return `media ${kind} box ?`;
  const box = el.getBoundingClientRect();
  const body = el.closest('.body')?.getBoundingClientRect();
  if (!body) return `media ${kind} box ?`;
  const inside = box.top >= body.top - 0.5 && box.bottom <= body.bottom + 0.5 && box.left >= body.left - 0.5 &&
    box.right <= body.right + 0.5;
  return `media ${kind} box ${inside ? 'inside' : 'outside'} ${Math.round(box.width)}x${Math.round(box.height)} of ${Math.round(body.width)}x${Math.round(body.height)}`;
}

/** An attachment for the viewer's media element; does nothing unless the page traces. */
export function traceMedia(kind: 'audio' | 'video'): (el: Media) => (() => void) | void {
  return (el) => {
    if (!tracing()) return;
    const on = (e: Event) => {
      trace(mediaLine(kind, e.type, el));
      if (e.type === 'loadedmetadata') whenPainted(() => trace(boxLine(kind, el)));
    };
    for (const name of MEDIA_EVENTS) el.addEventListener(name, on);
    return () => {
      for (const name of MEDIA_EVENTS) el.removeEventListener(name, on);
    };
  };
}
