// Traditional Chinese text of each key.
const zhTW: Record<string, string> = {}
export default zhTW
