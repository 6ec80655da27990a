// Page capture: what a tab's record takes from a loaded page, by the rules
// the helper object of the other browser follows.
//
//   - the address comes from the browser (never from the page) and is
//     captured only when it begins with "http" or "ftp", has at least four
//     characters and differs from the record's address;
//   - the page must have a head and a non-empty title;
//   - the icon is the first link whose rel is exactly "icon" or "shortcut
//     icon" (any case); an href that begins with "http" is taken as it is,
//     any other is put after protocol://site/ (the page's own folder plays
//     no part); the site's default /favicon.ico counts as no icon.
//
// Pure functions over plain data; the background applies them to what a
// content script reports.
var TavCaptureRules = (function () {
  'use strict';

  // Protocol and site of an address as the address parser of the core
  // splits it: the scheme before "://" and what follows up to the path.
  function protocolAndSite(address) {
    var sep = address.indexOf('://');
    if (sep < 0) return null;
    var rest = address.slice(sep + 3);
    var end = rest.search(/[\/?#]/);
    return { protocol: address.slice(0, sep), site: end < 0 ? rest : rest.slice(0, end) };
  }

  function isCapturable(address, recordAddress) {
    if (typeof address !== 'string' || address.length < 4) return false;
    if (address.slice(0, 4) !== 'http' && address.slice(0, 3) !== 'ftp') return false;
    return address !== recordAddress;
  }

  function iconOf(address, links) {
    var link = null;
    for (var i = 0; i < links.length; i++) {
      var rel = typeof links[i].rel === 'string' ? links[i].rel.toLowerCase() : '';
      if (rel === 'icon' || rel === 'shortcut icon') {
        link = links[i];
        break;
      }
    }
    if (!link) return '';
    var href = typeof link.href === 'string' ? link.href : '';
    var parts = protocolAndSite(address);
    if (!parts) return '';
    var base = parts.protocol + '://' + parts.site;
    var icon = href.length >= 4 && href.slice(0, 4).toLowerCase() === 'http'
      ? href : base + (href.charAt(0) === '/' ? '' : '/') + href;
    return icon === base + '/favicon.ico' ? '' : icon;
  }

  // page: {hasHead, title, links: [{rel, href}]}; address: the tab's
  // address as the browser reports it. -> {url, title, icon} or null.
  function capture(address, page, recordAddress) {
    if (!page || page.hasHead !== true || !isCapturable(address, recordAddress)) return null;
    if (typeof page.title !== 'string' || page.title === '') return null;
    return { url: address, title: page.title, icon: iconOf(address, page.links || []) };
  }

  return Object.freeze({ capture: capture, iconOf: iconOf, isCapturable: isCapturable });
})();

if (typeof module === 'object' && module.exports) module.exports = TavCaptureRules;
