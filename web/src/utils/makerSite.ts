// The maker's web site, from the build's configuration: empty when the build names none, and then
// the pages offer no link to it.
export const makerWebsite: string = __MAKER_WEBSITE__

// The maker's feedback page on that site; empty without a site.
export function feedbackAddress(website: string): string {
  return website ? `${website.replace(/\/+$/, '')}/feedback` : ''
}
