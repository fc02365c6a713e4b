/**
 * The panel's colours: five brand colours, the two appearance themes built on
 * them, and the map from a project's stored colour to the colour drawn.
 * Every colour a view paints comes from a slot of the current `Theme`.
 */
import type { Mode } from './protocol';

export const BrandPalette = {
  paper: '#faf9f6',
  ink: '#2c2532',
  plum: '#675078',
  plumTint: '#f0ebf4',
  citron: '#dfea86',
} as const;

export interface Theme {
  mode: Mode;
  panelBg: string;
  raisedBg: string;
  inputBg: string;
  hoverBg: string;
  activeEntryBg: string;
  overlayBg: string;
  contextMenuBg: string;
  contextMenuShadow: string;
  border: string;
  borderStrong: string;
  inputBorder: string;
  inputFocusBorder: string;
  textPrimary: string;
  textSecondary: string;
  textTertiary: string;
  textMuted: string;
  textFaint: string;
  textInverse: string;
  accent: string;
  accentStrong: string;
  accentMuted: string;
  accentText: string;
  accentBgSubtle: string;
  accentBgMedium: string;
  accentBgStrong: string;
  danger: string;
  dangerBgSubtle: string;
  trackBg: string;
  trackBgWeekend: string;
  trackBgToday: string;
  progressBar: string;
  dayLabelToday: string;
  dayLabelWeekend: string;
  dayLabelDefault: string;
  dayLabelPast: string;
  selectColorScheme: 'dark' | 'light';
}

const B = BrandPalette;

export const darkTheme: Theme = {
  mode: 'dark',
  panelBg: '#25202a',
  raisedBg: '#302738',
  inputBg: '#241e29',
  hoverBg: '#3a3042',
  activeEntryBg: '#3d3147',
  overlayBg: '#1b1620b3',
  contextMenuBg: '#302738',
  contextMenuShadow: '0 8px 24px #1b162080',
  border: '#493c52',
  borderStrong: '#5d4c66',
  inputBorder: '#5d4c66',
  inputFocusBorder: B.citron,
  textPrimary: '#f5eef8',
  textSecondary: '#e2d8e7',
  textTertiary: '#cfc2d6',
  textMuted: '#b9aebf',
  textFaint: '#a195a7',
  textInverse: B.ink,
  accent: B.citron,
  accentStrong: B.citron,
  accentMuted: '#c4b1cf',
  accentText: B.citron,
  accentBgSubtle: '#3d3147',
  accentBgMedium: '#493b53',
  accentBgStrong: '#50445b',
  danger: '#ff998b',
  dangerBgSubtle: '#472e36',
  trackBg: '#493c52',
  trackBgWeekend: '#3a3042',
  trackBgToday: '#594663',
  progressBar: '#b99bc8',
  dayLabelToday: B.citron,
  dayLabelWeekend: '#a195a7',
  dayLabelDefault: '#cfc2d6',
  dayLabelPast: '#b9aebf',
  selectColorScheme: 'dark',
};

export const lightTheme: Theme = {
  mode: 'light',
  panelBg: B.paper,
  raisedBg: '#f3f0f4',
  inputBg: '#fff',
  hoverBg: '#f3f0f4',
  activeEntryBg: B.plumTint,
  overlayBg: '#2c253259',
  contextMenuBg: '#fff',
  contextMenuShadow: '0 8px 24px #2c25321f',
  border: '#e3dee5',
  borderStrong: '#d0c5d6',
  inputBorder: '#d0c5d6',
  inputFocusBorder: B.plum,
  textPrimary: B.ink,
  textSecondary: '#453c4d',
  textTertiary: '#5f5566',
  textMuted: '#6e6574',
  textFaint: '#786f7e',
  textInverse: '#fff',
  accent: B.plum,
  accentStrong: '#584267',
  accentMuted: '#6e6574',
  accentText: '#584267',
  accentBgSubtle: B.plumTint,
  accentBgMedium: '#e8dfed',
  accentBgStrong: '#ded1e5',
  danger: '#a33b22',
  dangerBgSubtle: '#faece7',
  trackBg: '#e3dee5',
  trackBgWeekend: '#e9e4eb',
  trackBgToday: '#ded1e5',
  progressBar: '#957aa6',
  dayLabelToday: '#584267',
  dayLabelWeekend: '#786f7e',
  dayLabelDefault: '#5f5566',
  dayLabelPast: '#6e6574',
  selectColorScheme: 'light',
};

export function themeFor(mode: Mode): Theme {
  return mode === 'dark' ? darkTheme : lightTheme;
}

export const ProjectColorMap: Readonly<Record<string, string>> = {
  'bg-sage-600': '#675078',
  'bg-sage-500': '#735b85',
  'bg-sage-400': '#957aa6',
  'bg-sage-300': '#c4b1cf',
  'bg-dark-500': '#453c4d',
  'bg-dark-400': '#5f5566',
  'bg-warning': '#D4940B',
  'bg-bone-300': '#d0c5d6',
};

export const DEFAULT_PROJECT_COLOR = '#735b85';

/** The new-project form's swatches: the map's colours in table order. */
export const SWATCH_PALETTE: readonly string[] = Object.values(ProjectColorMap);

/** A CSS hex colour and nothing else: #rgb, #rgba, #rrggbb or #rrggbbaa. */
const HEX_COLOR = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/**
 * The colour drawn for a project's stored colour value. The value comes from
 * the service, so only a hex colour or a palette key is used; anything else
 * (a malformed hex, `url(...)`, text carrying more declarations) draws the
 * default colour.
 */
export function resolveProjectColor(color: string | null | undefined): string {
  if (!color) return DEFAULT_PROJECT_COLOR;
  if (color.startsWith('#')) return HEX_COLOR.test(color) ? color : DEFAULT_PROJECT_COLOR;
  return Object.prototype.hasOwnProperty.call(ProjectColorMap, color) ? (ProjectColorMap[color] as string) : DEFAULT_PROJECT_COLOR;
}

export const FONT_SANS = '"Geist Variable", -apple-system, sans-serif';
export const FONT_DISPLAY = '"Manrope Variable", "Geist Variable", -apple-system, sans-serif';
