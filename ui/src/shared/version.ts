// Version texts shown by the main window: the full version, the short form without one final ".0",
// and the label of the header, the about dialog and the document title.
// Contract: studioVersion, shortVersion, versionLabel, shortenVersion.

export const STUDIO_PACKAGE = { version: '1.0.0' } as const;

export function shortenVersion(version: string): string {
  return version.endsWith('.0') ? version.slice(0, -2) : version;
}

export const studioVersion: string = STUDIO_PACKAGE.version;
export const shortVersion: string = shortenVersion(studioVersion);
export const versionLabel: string = `${shortVersion} Beta`;
