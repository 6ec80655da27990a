// Reading the list texts in which the clip store answers list commands
// ("wdClipLoad", "wdLoadNext", "wdScheduleLoad", "wdPageClipLoad") and the
// session text of "wdSessionGet".
//
// A list text is a header, one comma, then the rows. The header holds the
// column names and the rows their values, all as result fields: fields
// separated by single blanks, with blank, double quote, apostrophe, comma,
// "[", "]", "{", "}" and "%" itself written as "%" and two upper-case hex
// digits (%20 %22 %27 %2C %5B %5D %7B %7D %25). Only those nine are decoded:
// any other "%XX" is the value's own text (an address's "%2F" stays "%2F").
// A row has as many fields as the header has names; an empty field is an
// empty text between two blanks.
//
// A clip keyword (TavClip.isKeyword) carries a second escaping under the
// first, from the way the store keeps keywords: double quote, "%", "*", "/",
// "?" and backslash as %22 %25 %2A %2F %3F %5C. It is undone after the
// result escapes, layer by layer, so that a "%2F" the user typed stays.
//
// The session text adds ",<position0> <position1>,<agent base>" behind the
// rows: the index of the active window among each browser kind's windows.
var TavListText = (function () {
  'use strict';

  var RESULT_ESCAPES = {
    '20': ' ', '22': '"', '25': '%', '27': "'", '2C': ',',
    '5B': '[', '5D': ']', '7B': '{', '7D': '}'
  };
  var KEYWORD_ESCAPES = {
    '22': '"', '25': '%', '2A': '*', '2F': '/', '3F': '?', '5C': '\\'
  };
  var ESCAPE = /%([0-9A-F]{2})/g;

  function decodeWith(table, text) {
    if (text.indexOf('%') < 0) return text;
    return text.replace(ESCAPE, function (whole, hex) {
      return Object.prototype.hasOwnProperty.call(table, hex) ? table[hex] : whole;
    });
  }

  function decodeResultField(field) {
    return decodeWith(RESULT_ESCAPES, String(field));
  }

  function decodeKeywordField(field) {
    return decodeWith(KEYWORD_ESCAPES, decodeResultField(field));
  }

  // Splits at every blank; an empty text has no fields (not one empty one).
  function splitFields(text) {
    return text === '' ? [] : text.split(' ');
  }

  function shortName(column) {
    var dot = column.lastIndexOf('.');
    return dot < 0 ? column : column.slice(dot + 1);
  }

  // Appends the rows of a further page (a rows text without header) to
  // `list`. A text that does not hold whole rows marks the list ragged and
  // pads its last row with empty fields.
  function appendRows(list, rowsText) {
    var width = list.header.length;
    if (width === 0) return list;
    var fields = splitFields(String(rowsText == null ? '' : rowsText));
    if (fields.length % width !== 0) list.ragged = true;
    var keyword = list.header.indexOf('TavClip.isKeyword');
    for (var f = 0; f < fields.length; f += width) {
      var row = new Array(width);
      for (var c = 0; c < width; c++) {
        var raw = f + c < fields.length ? fields[f + c] : '';
        row[c] = c === keyword ? decodeKeywordField(raw) : decodeResultField(raw);
      }
      list.rows.push(row);
    }
    return list;
  }

  // "header,rows" -> {header, rows, ragged}; null when the text has no comma
  // (it is not a list text: an absent value, or something else entirely).
  function parseList(text) {
    if (typeof text !== 'string') return null;
    var comma = text.indexOf(',');
    if (comma < 0) return null;
    var list = {
      header: splitFields(text.slice(0, comma)).map(decodeResultField),
      rows: [],
      ragged: false
    };
    return appendRows(list, text.slice(comma + 1));
  }

  // The rows as objects keyed by the column's name without its table
  // ("iiAuto", "isUrl", ...); the order of the columns differs between lists.
  function records(list) {
    if (!list) return [];
    var names = list.header.map(shortName);
    return list.rows.map(function (row) {
      var record = {};
      for (var c = 0; c < names.length; c++) record[names[c]] = row[c];
      return record;
    });
  }

  function parseWholeNumber(text) {
    return /^-?[0-9]+$/.test(text) ? parseInt(text, 10) : null;
  }

  // "header,rows,p0 p1,base" -> {list, positions: [p0, p1], agentBase};
  // null for any other shape.
  function parseSession(text) {
    if (typeof text !== 'string') return null;
    var parts = text.split(',');
    if (parts.length !== 4) return null;
    var list = parseList(parts[0] + ',' + parts[1]);
    var positions = splitFields(parts[2]).map(parseWholeNumber);
    var agentBase = parseWholeNumber(parts[3]);
    if (!list || positions.length !== 2 || positions[0] === null || positions[1] === null ||
        agentBase === null) {
      return null;
    }
    return { list: list, positions: positions, agentBase: agentBase };
  }

  return Object.freeze({
    decodeResultField: decodeResultField,
    decodeKeywordField: decodeKeywordField,
    parseList: parseList,
    appendRows: appendRows,
    records: records,
    parseSession: parseSession
  });
})();

if (typeof module === 'object' && module.exports) module.exports = TavListText;
