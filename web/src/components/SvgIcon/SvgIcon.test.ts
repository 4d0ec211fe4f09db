import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import SvgIcon from './SvgIcon.vue'
import { iconDrawings, rawIcons } from '@/assets/icons'

describe('SvgIcon', () => {
  it('draws a known icon and leaves an unknown one empty', () => {
    expect(mount(SvgIcon, { props: { name: 'nav/chat' } }).html()).toContain('<svg')
    const unknown = mount(SvgIcon, { props: { name: '../../etc/passwd' } })
    expect(unknown.find('span.ms-icon').element.innerHTML).toBe('')
    expect(unknown.attributes('aria-hidden')).toBe('true')
  })

  // Every drawing is one SVG in the pages' own colour, so an icon follows the text around it.
  it.each(Object.keys(iconDrawings))('%s is an SVG drawing', (name) => {
    const drawn = mount(SvgIcon, { props: { name } }).find('svg')
    expect(drawn.exists()).toBe(true)
    expect(drawn.element.querySelector('script')).toBeNull()
  })

  it('gives the pages that inline their icons a drawing for each', () => {
    for (const drawing of Object.values(rawIcons)) expect(drawing).toContain('<svg')
  })
})
