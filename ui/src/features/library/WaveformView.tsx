// The waveform canvas with the played part, the cue range and, on request, the cue and fade marks.
import { useEffect, useRef, useState } from 'react';
import { useUiLanguage } from '../../i18n/language';
import { columnPeaks } from './waveformModel';

export interface WaveformViewProps {
  peaks: readonly number[];
  durationMs: number;
  startMs?: number;
  endMs?: number;
  progressMs?: number;
  color?: string;
  playedColor?: string;
  cueInMs?: number;
  cueOutMs?: number;
  showCues?: boolean;
  fadeInMs?: number;
  fadeOutMs?: number;
}

function useCanvasSize(canvas: React.RefObject<HTMLCanvasElement | null>) {
  const [size, setSize] = useState({ width: 0, height: 0, ratio: 1 });
  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const measure = () => {
      const ratio = window.devicePixelRatio || 1;
      const width = el.clientWidth;
      const height = el.clientHeight;
      setSize((old) =>
        old.width === width && old.height === height && old.ratio === ratio ? old : { width, height, ratio },
      );
    };
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(el);
    window.addEventListener('resize', measure);
    // The pixel ratio changes without a resize when the window moves to another screen.
    const timer = window.setInterval(measure, 250);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', measure);
      window.clearInterval(timer);
    };
  }, [canvas]);
  return size;
}

export function WaveformView({
  peaks,
  durationMs,
  startMs = 0,
  endMs,
  progressMs,
  color = '#8b929a',
  playedColor = '#e34545',
  cueInMs = 0,
  cueOutMs,
  showCues = false,
  fadeInMs = 0,
  fadeOutMs = 0,
}: WaveformViewProps) {
  const { t } = useUiLanguage();
  const canvas = useRef<HTMLCanvasElement>(null);
  const size = useCanvasSize(canvas);
  const end = endMs ?? durationMs;
  const cueOut = cueOutMs ?? durationMs;

  useEffect(() => {
    const el = canvas.current;
    if (!el || size.width === 0 || size.height === 0) return;
    const { ratio } = size;
    // Setting a canvas's size throws its bitmap away and makes a new one, even at the size it had: done
    // only when the size changed, not for every position the status poll brings.
    const pixelWidth = Math.round(size.width * ratio);
    const pixelHeight = Math.round(size.height * ratio);
    if (el.width !== pixelWidth) el.width = pixelWidth;
    if (el.height !== pixelHeight) el.height = pixelHeight;
    const ctx = el.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.globalAlpha = 1;
    const W = size.width;
    const H = size.height;
    const mid = H / 2;
    ctx.clearRect(0, 0, W, H);
    ctx.fillStyle = '#7d858b44';
    ctx.fillRect(0, Math.floor(mid), W, 1);
    if (peaks.length === 0 || !(durationMs > 0) || end <= startMs) return;
    const span = end - startMs;
    const xOf = (ms: number) => ((ms - startMs) / span) * W;
    const columns = columnPeaks(peaks, durationMs, startMs, end, Math.max(1, Math.floor(W)));
    const reach = Math.max(0, mid - 6);
    columns.forEach((c, x) => {
      const h = Math.max(0.5, Math.min(1, c.max / 100) * reach);
      const outside = c.fromMs < cueInMs || c.fromMs > cueOut;
      ctx.globalAlpha = outside ? 0.18 : 1;
      ctx.fillStyle = progressMs !== undefined && c.fromMs < progressMs ? playedColor : color;
      ctx.fillRect(x, mid - h, 1, h * 2);
    });
    ctx.globalAlpha = 1;
    if (showCues) {
      const out = Math.min(durationMs, Math.max(cueInMs, cueOut));
      const fadeInEnd = Math.min(out, cueInMs + fadeInMs);
      const fadeOutStart = Math.max(cueInMs, out - fadeOutMs);
      ctx.fillStyle = '#46bad52a';
      ctx.fillRect(xOf(cueInMs), 0, xOf(fadeInEnd) - xOf(cueInMs), H);
      ctx.fillStyle = '#edab482a';
      ctx.fillRect(xOf(fadeOutStart), 0, xOf(out) - xOf(fadeOutStart), H);
      ctx.font = '9px sans-serif';
      ctx.textBaseline = 'middle';
      const mark = (ms: number, label: string, stroke: string) => {
        const x = Math.round(xOf(ms)) + 0.5;
        ctx.strokeStyle = stroke;
        ctx.fillStyle = stroke;
        ctx.lineWidth = 1;
        ctx.beginPath();
        ctx.moveTo(x, 0);
        ctx.lineTo(x, H);
        ctx.stroke();
        const textWidth = ctx.measureText(label).width;
        ctx.fillText(label, Math.min(Math.max(0, x + 3), Math.max(0, W - textWidth)), 10);
      };
      ctx.strokeStyle = '#46bad5';
      ctx.beginPath();
      ctx.moveTo(xOf(cueInMs), H);
      ctx.lineTo(xOf(fadeInEnd), 0);
      ctx.stroke();
      ctx.strokeStyle = '#edab48';
      ctx.beginPath();
      ctx.moveTo(xOf(fadeOutStart), 0);
      ctx.lineTo(xOf(out), H);
      ctx.stroke();
      mark(cueInMs, 'IN', '#46bad5');
      mark(out, 'OUT', '#edab48');
    }
    if (progressMs !== undefined && progressMs >= startMs && progressMs <= end) {
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(xOf(progressMs) - 1, 0, 2, H);
    }
  }, [
    size,
    peaks,
    durationMs,
    startMs,
    end,
    progressMs,
    color,
    playedColor,
    cueInMs,
    cueOut,
    showCues,
    fadeInMs,
    fadeOutMs,
  ]);

  return <canvas ref={canvas} className="pcm-waveform" role="img" aria-label={t('Форма реального аудиосигнала')} />;
}
