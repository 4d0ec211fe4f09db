// English text of each key.
const en: Record<string, string> = {}
export default en
