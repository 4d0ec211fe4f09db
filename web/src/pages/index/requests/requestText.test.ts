import { describe, expect, it } from 'vitest'
import { browserSummary, minutesAndSeconds, platformName } from './requestText'

describe('request dialog texts', () => {
  it.each([
    ['HMOS', 'HarmonyOS'],
    ['android', 'Android'],
    ['ios', 'iOS'],
    ['darwin', 'macOS'],
    ['win32', 'Windows'],
    ['Linux', 'Linux'],
    ['plan9', 'plan9'],
    ['', '未知'],
  ])('platform %s reads %s', (platform, name) => {
    expect(platformName(platform)).toBe(name)
  })

  it.each([
    [
      'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91',
      'Windows 10/11 · Edge 120',
    ],
    ['Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0 Mobile Safari/537.36', 'Android 13 · Chrome 119'],
    [
      'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15',
      'macOS 10.15.7 · Safari 17',
    ],
    ['Mozilla/5.0 (iPad; CPU OS 17_1 like Mac OS X) AppleWebKit/605.1.15 Mobile Safari/604.1', 'iPad · Safari'],
    ['Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0', 'Linux · Firefox 120'],
    ['curl/8.0', '未知浏览器'],
    [undefined, '未知浏览器'],
  ])('%s gives %s', (agent, summary) => {
    expect(browserSummary(agent)).toBe(summary)
  })

  it.each([
    [300, '5:00'],
    [299, '4:59'],
    [9, '0:09'],
  ])('%i seconds read %s', (seconds, text) => {
    expect(minutesAndSeconds(seconds)).toBe(text)
  })
})
