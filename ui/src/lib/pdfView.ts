// Draws a PDF document as canvas pages on white. The document's own scripts, forms
// and XFA never run, and its links are not made clickable: a page is only a picture.

import { AnnotationMode, GlobalWorkerOptions, getDocument, type PDFDocumentProxy } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

GlobalWorkerOptions.workerSrc = workerUrl;

export interface PdfHandle {
  /** Stops loading and drawing and frees the document. */
  destroy(): void;
  /** Settles when every page has been drawn or drawing has stopped. */
  done: Promise<void>;
}

/** Loads `url` (one plain GET, no ranges) and appends one canvas per page to `into`. */
export function showPdf(url: string, into: HTMLElement, width: () => number, onError: (text: string) => void): PdfHandle {
  const task = getDocument({
    url,
    isEvalSupported: false,
    enableXfa: false,
    disableRange: true,
    disableStream: true,
    disableAutoFetch: true,
    stopAtErrors: false,
  });
  let stopped = false;
  let doc: PDFDocumentProxy | undefined;
  const done = (async () => {
    try {
      doc = await task.promise;
      for (let n = 1; n <= doc.numPages && !stopped; n++) {
        const page = await doc.getPage(n);
        const base = page.getViewport({ scale: 1 });
        const scale = Math.max(0.1, (width() - 24) / base.width);
        const viewport = page.getViewport({ scale: scale * (window.devicePixelRatio || 1) });
        const canvas = document.createElement('canvas');
        canvas.width = Math.floor(viewport.width);
        canvas.height = Math.floor(viewport.height);
        canvas.style.width = `${Math.floor(viewport.width / (window.devicePixelRatio || 1))}px`;
        canvas.dataset.page = String(n);
        into.appendChild(canvas);
        await page.render({ canvas, viewport, background: '#ffffff', annotationMode: AnnotationMode.ENABLE }).promise;
      }
    } catch (e) {
      if (!stopped) onError(e instanceof Error ? e.message : String(e));
    }
  })();
  return {
    done,
    destroy() {
      stopped = true;
      void task.destroy();
      void doc?.destroy();
    },
  };
}
