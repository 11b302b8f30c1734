// While the page traces, what the viewer's audio or video element does: loading,
// playing, seeking and errors, with where the playhead is. Its source URL is never
// traced: it carries the media server's token.
import { trace, tracing } from './trace';

export const MEDIA_EVENTS = ['loadedmetadata', 'playing', 'pause', 'seeking', 'seeked', 'timeupdate', 'ended', 'error'] as const;

type Media = Pick<HTMLMediaElement, 'currentTime' | 'duration' | 'addEventListener' | 'removeEventListener'> & {
  error: { code: number } | null;
};

export function mediaLine(kind: string, event: string, el: Media): string {
  if (event === 'error') return `media ${kind} error ${el.error?.code ?? 0}`;
  const duration = Number.isFinite(el.duration) ? el.duration.toFixed(2) : '?';
  return `media ${kind} ${event} at ${el.currentTime.toFixed(2)} of ${duration}`;
}

/** An attachment for the viewer's media element; does nothing unless the page traces. */
export function traceMedia(kind: 'audio' | 'video'): (el: Media) => (() => void) | void {
  return (el) => {
    if (!tracing()) return;
    const on = (e: Event) => trace(mediaLine(kind, e.type, el));
    for (const name of MEDIA_EVENTS) el.addEventListener(name, on);
    return () => {
      for (const name of MEDIA_EVENTS) el.removeEventListener(name, on);
    };
  };
}
