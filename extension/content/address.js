// Page addresses as the panels use them: the site and organisation a clip
// is filed under, whether an address may be opened or clipped at all, and a
// short form for display. Addresses come from web pages: nothing here
// trusts them beyond what URL parsing says.
var TavAddress = (function () {
  'use strict';

  // Schemes of pages a person clips and opens again. A "javascript:" or
  // "data:" address would run or render the web page's text wherever it is
  // opened, so it is never clipped or opened from a panel.
  var PAGE_SCHEMES = ['http:', 'https:', 'ftp:', 'file:'];

  // Second-level labels under which country domains register names
  // (example.co.uk, example.com.au). A guess without the public suffix list,
  // which a panel page cannot fetch: it only names the organisation filter.
  var SECOND_LEVEL = ['ac', 'co', 'com', 'edu', 'go', 'gov', 'ne', 'net', 'or', 'org'];

  var MAX_ADDRESS = 4096;

  function parse(address) {
    if (typeof address !== 'string' || address === '' || address.length > MAX_ADDRESS) return null;
    try {
      return new URL(address);
    } catch (e) {
      return null;
    }
  }

  function isPageAddress(address) {
    var url = parse(address);
    return !!url && PAGE_SCHEMES.indexOf(url.protocol) >= 0;
  }

  function siteOf(address) {
    var url = parse(address);
    if (!url || PAGE_SCHEMES.indexOf(url.protocol) < 0) return '';
    return url.hostname.replace(/\.$/, '').toLowerCase();
  }

  function isNumericHost(host) {
    return /^[0-9.]+$/.test(host) || host.indexOf(':') >= 0 || host.charAt(0) === '[';
  }

  // The registered name a site belongs to: docs.example.com -> example.com,
  // news.example.co.uk -> example.co.uk.
  function orgOf(site) {
    if (typeof site !== 'string' || site === '' || isNumericHost(site)) return site || '';
    var labels = site.split('.');
    if (labels.length <= 2) return site;
    var keep = 2;
    var top = labels[labels.length - 1];
    var second = labels[labels.length - 2];
    if (top.length === 2 && SECOND_LEVEL.indexOf(second) >= 0) keep = 3;
    return labels.slice(-keep).join('.');
  }

  // "https://www.example.com/a/b?c" -> "example.com/a/b?c": what a person
  // reads in a list. The full address stays available as the row's title.
  function shortForm(address) {
    if (typeof address !== 'string') return '';
    var url = parse(address);
    if (!url || (url.protocol !== 'http:' && url.protocol !== 'https:')) return address;
    var text = url.host.replace(/^www\./, '') + url.pathname + url.search + url.hash;
    return text.replace(/\/$/, '');
  }

  return Object.freeze({
    isPageAddress: isPageAddress,
    siteOf: siteOf,
    orgOf: orgOf,
    shortForm: shortForm
  });
})();

if (typeof module === 'object' && module.exports) module.exports = TavAddress;
