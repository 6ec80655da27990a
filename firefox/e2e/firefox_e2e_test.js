// The extension in headless Firefox ESR, driven over WebDriver BiDi, with a
// fresh profile and a HOME of its own.
'use strict';

require('./extension_scenario.js').runScenario('firefox');
