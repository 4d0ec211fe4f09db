// Every translation key, in the table's order: the Simplified Chinese text a page passes to t().
export const translationKeys: readonly string[] = []
