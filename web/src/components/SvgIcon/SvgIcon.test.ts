import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import SvgIcon from './SvgIcon.vue'
import { iconDrawings } from '@/assets/icons'

describe('SvgIcon', () => {
  it('draws a known icon and leaves an unknown one empty', () => {
    expect(Object.keys(iconDrawings)).toHaveLength(80)
    expect(mount(SvgIcon, { props: { name: 'nav/chat' } }).html()).toContain('<svg')
    const unknown = mount(SvgIcon, { props: { name: '../../etc/passwd' } })
    expect(unknown.find('span.ms-icon').element.innerHTML).toBe('')
    expect(unknown.attributes('aria-hidden')).toBe('true')
  })
})
