// The texts the request dialogs derive from what a request carries.

export function platformName(platform: unknown): string {
  const text = typeof platform === 'string' ? platform : ''
  if (!text) return '未知'
  const lowered = text.toLowerCase()
  if (/harmony|hongmeng|hmos/.test(lowered)) return 'HarmonyOS'
  if (lowered.includes('android')) return 'Android'
  if (lowered.includes('ios')) return 'iOS'
  if (lowered.includes('darwin')) return 'macOS'
  if (lowered.includes('win32') || lowered.includes('windows')) return 'Windows'
  if (lowered.includes('linux')) return 'Linux'
  return text
}

const windowsVersions: Record<string, string> = { '10.0': '10/11', '6.3': '8.1', '6.2': '8', '6.1': '7' }

function systemOf(agent: string): string {
  if (agent.includes('iPad')) return 'iPad'
  if (agent.includes('iPhone')) return 'iPhone'
  if (agent.includes('Android')) {
    const version = /Android\s*([\d.]+)/.exec(agent)?.[1]?.match(/\d+/)?.[0]
    return version ? `Android ${version}` : 'Android'
  }
  const windows = /Windows NT ([\d.]+)/.exec(agent)?.[1]
  if (windows) return `Windows ${windowsVersions[windows] ?? windows}`
  const mac = /Mac OS X ([\d_]+)/.exec(agent)?.[1]
  if (mac) return `macOS ${mac.replace(/_/g, '.')}`
  if (agent.includes('Linux')) return 'Linux'
  return ''
}

function browserOf(agent: string): string {
  const tokens: ReadonlyArray<[RegExp, string]> = [
    [/Edg\/(\d+)/, 'Edge'],
    [/OPR\/(\d+)/, 'Opera'],
    [/Chrome\/(\d+)/, 'Chrome'],
    [/Firefox\/(\d+)/, 'Firefox'],
    [/Version\/(\d+).*Safari/, 'Safari'],
  ]
  for (const [pattern, name] of tokens) {
    const major = pattern.exec(agent)?.[1]
    if (major) return `${name} ${major}`
  }
  return agent.includes('Safari') ? 'Safari' : ''
}

// "Windows 10/11 · Edge 120", or "未知浏览器" when nothing is recognised.
export function browserSummary(userAgent: unknown): string {
  const agent = typeof userAgent === 'string' ? userAgent : ''
  const parts = [systemOf(agent), browserOf(agent)].filter((part) => part !== '')
  return parts.length ? parts.join(' · ') : '未知浏览器'
}

// 300 seconds read "5:00".
export function minutesAndSeconds(seconds: number): string {
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`
}
