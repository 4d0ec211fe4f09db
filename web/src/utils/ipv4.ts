// The one check for an IPv4 address a user types: four dot-separated parts, each a whole number
// 0 to 255 written exactly as its decimal text (no leading zeros, signs, spaces or other digits).
const part = /^(?:0|[1-9][0-9]{0,2})$/

export function isStrictIPv4(text: string): boolean {
  const parts = text.split('.')
  return parts.length === 4 && parts.every((piece) => part.test(piece) && Number(piece) <= 255)
}
