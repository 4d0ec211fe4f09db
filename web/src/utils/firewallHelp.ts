// The firewall help is a store now (@/stores/firewallHelp); this name stays for the pages that
// still import it from here.
export { firewallCooldownMs, handleFirewallConnectionFailure, isNetworkFailureText, useFirewallHelp } from '@/stores/firewallHelp'
