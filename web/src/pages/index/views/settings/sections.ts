// The settings page's sections, in order.
export const sections = [
  { id: 'general', name: '常规选项', icon: 'setting/settings', description: '配置您的设备参数、界面外观与系统偏好' },
  { id: 'network', name: '网络与连接', icon: 'setting/network', description: '管理局域网设备自动发现与 IP 同步设置' },
  { id: 'files', name: '文件与数据', icon: 'setting/files', description: '管理文件保存路径、文件删除行为及传输历史限制' },
  { id: 'notification', name: '消息通知', icon: 'setting/bell', description: '管理系统推送通知内容详情以及声音提醒方式' },
  { id: 'security', name: '安全与隐私', icon: 'setting/shield-lock', description: '控制消息与传输的端对端加密设置、局域网隐身模式' },
  { id: 'clipboard', name: '剪贴板同步', icon: 'setting/clipboard', description: '开启跨设备剪贴板文本、图片及文件的实时同步' },
  { id: 'about', name: '关于与更新', icon: 'setting/info-circle', description: '查看关于Ombrelin的版本信息、隐私政策及更新状态' },
] as const

export type SectionId = (typeof sections)[number]['id']

// The "tab" query opens a section, except the network one.
export function sectionFromQuery(tab: unknown): SectionId {
  const opened = ['general', 'files', 'notification', 'security', 'clipboard', 'about']
  return typeof tab === 'string' && opened.includes(tab) ? (tab as SectionId) : 'general'
}
