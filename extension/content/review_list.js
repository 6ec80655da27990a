// The review list: clips a person marked "review later", kept as one
// configuration value, clip numbers separated by commas ("3,7,12"), the
// form in which the store's schedule query takes them.
var TavReviewList = (function () {
  'use strict';

  var MAX_CLIPS = 500;

  // -> clip numbers in their order, each once; anything else is dropped.
  function parse(text) {
    var seen = {};
    var numbers = [];
    String(text === undefined || text === null ? '' : text).split(',').forEach(function (part) {
      var word = part.trim();
      if (!/^[1-9][0-9]{0,9}$/.test(word) || seen[word]) return;
      seen[word] = true;
      numbers.push(word);
    });
    return numbers.slice(0, MAX_CLIPS);
  }

  function format(numbers) {
    return numbers.join(',');
  }

  function has(text, clip) {
    return parse(text).indexOf(String(clip)) >= 0;
  }

  // Newest marks first, so a full list forgets the oldest.
  function add(text, clip) {
    var numbers = parse(text).filter(function (n) { return n !== String(clip); });
    return format(parse(String(clip)).concat(numbers).slice(0, MAX_CLIPS));
  }

  function remove(text, clip) {
    return format(parse(text).filter(function (n) { return n !== String(clip); }));
  }

  // Keeps only the numbers in `present` (clips the store still has).
  function keep(text, present) {
    var wanted = {};
    present.forEach(function (n) { wanted[String(n)] = true; });
    return format(parse(text).filter(function (n) { return wanted[n]; }));
  }

  return Object.freeze({ parse: parse, has: has, add: add, remove: remove, keep: keep });
})();

if (typeof module === 'object' && module.exports) module.exports = TavReviewList;
